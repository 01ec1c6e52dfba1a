/*
 * Checks who frees components and who is told about it, then the scripted replacement for dialogs.
 * The component helpers make destruction visible: one writes its name to a shared list when it is
 * destroyed, the other drops its reference when the component it points to goes away.
 */
#include "platform/Component.h"
#include "platform/Dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Shared by all tests in this file, so a test that compares it must clear it first.
std::vector<std::string> GFreed;

class TNamed : public TComponent {
public:
    TNamed(TComponent* owner, const char* name) : TComponent(owner) { SetName(QString::fromLatin1(name)); }
    // Runs before the base destructor frees the owned components, so an owner's name comes before
    // those of its children.
    ~TNamed() override { GFreed.push_back(Name().toStdString()); }
    QString ClassName() const override { return QStringLiteral("TNamed"); }
};

class TLinkHolder : public TComponent {
public:
    using TComponent::TComponent;
    TComponent* Link = nullptr;
    void SetLink(TComponent* c)
    {
        Link = c;
        if (c)
            c->FreeNotification(this);
    }
protected:
    void Notification(TComponent* c, TOperation op) override
    {
        TComponent::Notification(c, op);
        // The comparison leaves Link alone when some other component is removed, such as one that
        // was linked earlier.
        if (op == opRemove && c == Link)
            Link = nullptr;
    }
};
}  // namespace

TEST(Component, OwnerFreesOwnedInReverseCreationOrder)
{
    GFreed.clear();
    auto* form = new TNamed(nullptr, "Form");
    new TNamed(form, "First");
    auto* second = new TNamed(form, "Second");
    new TNamed(second, "Inner");
    new TNamed(form, "Third");
    // Inner belongs to Second and is not counted here.
    ASSERT_EQ(form->ComponentCount(), 3);
    EXPECT_EQ(form->Components(1), second);
    // The lookup ignores case.
    EXPECT_EQ(form->FindComponent("second"), second);
    EXPECT_EQ(second->ComponentIndex(), 1);
    EXPECT_EQ(second->ClassName(), "TNamed");
    delete form;
    EXPECT_EQ(GFreed, (std::vector<std::string>{"Form", "Third", "Second", "Inner", "First"}));
}

TEST(Component, FreeNotificationClearsReferences)
{
    TLinkHolder holder;
    auto* link = new TNamed(nullptr, "Link");
    holder.SetLink(link);
    delete link;
    EXPECT_EQ(holder.Link, nullptr);

    // Freed owned component leaves its owner's list.
    TNamed owner(nullptr, "Owner");
    auto* child = new TNamed(&owner, "Child");
    // Were the child left in the list, the owner would free it a second time at the end of the
    // test.
    delete child;
    EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(Dialogs, ScriptedResponderRecordsAndAnswers)
{
    TScriptedDialogs dlg;
    TScopedDialogs scoped(dlg);
    dlg.Push(mrNo);
    EXPECT_EQ(MessageDlg("Save?", mtConfirmation, mbYesNoCancel, "Q"), mrNo);
    EXPECT_EQ(MessageDlg("Info", mtInformation, mbOK), mrOk);  // empty queue: default button
    QString value = "old";
    // Cancel must leave the variable untouched, although the script supplies a text.
    dlg.Push(mrCancel, "typed");
    EXPECT_FALSE(InputQuery("C", "P", value, true));
    EXPECT_EQ(value, "old");
    dlg.Push(mrOk, "typed");
    EXPECT_TRUE(InputQuery("C", "P", value));
    EXPECT_EQ(value, "typed");
    ASSERT_EQ(dlg.Count(), 4);
    EXPECT_EQ(dlg.Requests()[0].Text, "Save?");
    // Requests are kept in call order; index 2 is the first InputQuery, whose last argument asked
    // for hidden input.
    EXPECT_EQ(dlg.Requests()[2].Kind, TDialogKind::Password);
}
