// Modal forms answered by the test hook, the loading flag, the properties
// translation reaches by name, and the dialog service's input and file prompts.
#include "platform/gui/ControlProperties.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Screen.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A form with one button that the hook finds by object name. A click reaches ShowModal's result
// through SetModalResult, as in a form with real buttons.
class TAnswerForm : public TForm {
public:
    TAnswerForm()
    {
        SetName(QStringLiteral("AnswerForm"));
        Ok = new QPushButton(QStringLiteral("OK"), this);
        Ok->setObjectName(QStringLiteral("bnOk"));
        connect(Ok, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
    }
    QPushButton* Ok;
};

// Counts the calls of Loaded, to show when nested loads report their end.
class TLoadProbe : public TLoadable {
public:
    int loaded = 0;
protected:
    void Loaded() override { ++loaded; }
};

// A control with text properties of its own.
class TCaptioned : public QWidget, public TComponent, public IStrProperties {
public:
    QString FCaption = QStringLiteral("old");
    // ControlClassName must report this name for the control, not that of the C++ class.
    QString ClassName() const override { return QStringLiteral("TExtStaticText"); }
    QStringList StrPropertyNames() const override { return {QStringLiteral("Caption")}; }
    // An unknown name returns false and leaves v untouched; the comparison is case-sensitive.
    bool GetStrProp(const QString& n, QString& v) const override
    {
        if (n != QLatin1String("Caption"))
            return false;
        v = FCaption;
        return true;
    }
    bool SetStrProp(const QString& n, const QString& v) override
    {
        if (n != QLatin1String("Caption"))
            return false;
        FCaption = v;
        return true;
    }
};

}  // namespace

TEST(Forms, ModalHookAnswersWithoutALoop)
{
    TAnswerForm form;
    {
        TScopedModalHook hook([](TForm* f) {
            auto* ok = f->findChild<QPushButton*>(QStringLiteral("bnOk"));
            // ASSERT_NE returns from the lambda only; the test itself goes on to the ShowModal
            // check.
            ASSERT_NE(ok, nullptr);
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        EXPECT_EQ(form.ShowModal(), mrOk);
    }
    {
        // The same form answered mrOk just before, so mrCancel also shows that an earlier result
        // does not carry over.
        TScopedModalHook hook([](TForm*) {});  // closed without a choice
        EXPECT_EQ(form.ShowModal(), mrCancel);
    }
    {
        TScopedModalHook hook([](TForm* f) { f->SetModalResult(mrNo); });
        EXPECT_EQ(form.ShowModal(), mrNo);
        EXPECT_EQ(form.ModalResult(), 7);
    }

    TLoadProbe probe;
    probe.BeginLoad();
    // Loads nest: after two BeginLoad calls the first EndLoad leaves the count at 0, and the
    // second calls Loaded once.
    probe.BeginLoad();
    EXPECT_TRUE(probe.Loading());
    probe.EndLoad();
    EXPECT_EQ(probe.loaded, 0);
    probe.EndLoad();
    EXPECT_EQ(probe.loaded, 1);
    EXPECT_FALSE(probe.Loading());
}

TEST(Forms, PropertiesByNameAndClassName)
{
    TAnswerForm form;
    form.SetCaption(QStringLiteral("Answer"));
    auto* label = new QLabel(QStringLiteral("Voltage"), &form);
    label->setObjectName(QStringLiteral("lbVoltage"));
    auto* box = new QGroupBox(QStringLiteral("Cell"), &form);
    box->setObjectName(QStringLiteral("gbCell"));
    auto* memo = new QPlainTextEdit(&form);
    memo->setObjectName(QStringLiteral("mmNotes"));
    auto* own = new TCaptioned;
    // The form becomes the owner, and FindControl can reach the control beneath it.
    own->setParent(&form);
    own->SetName(QStringLiteral("stTitle"));

    QString v;
    ASSERT_TRUE(GetControlProp(&form, QStringLiteral("Caption"), v));
    EXPECT_EQ(v, "Answer");
    struct Case { const char* control; const char* prop; const char* value; const char* cls; };
    // Each row is looked up, written and read back. LBVOLTAGE finds lbVoltage, as the look-up
    // ignores case, and the names and values are decoded as UTF-8 for the umlaut.
    const Case cases[] = {
        {"lbVoltage", "Caption", "Spannung", "TLabel"},
        {"LBVOLTAGE", "Hint", "Prüfspannung", "TLabel"},
        {"gbCell", "Caption", "Zelle", "TGroupBox"},
        {"bnOk", "Caption", "Gut", "TButton"},
        {"mmNotes", "Lines", "eins\r\nzwei", "TMemo"},
        {"stTitle", "Caption", "Titel", "TExtStaticText"},
    };
    for (const Case& c : cases) {
        QObject* o = FindControl(&form, QString::fromUtf8(c.control));
        ASSERT_NE(o, nullptr) << c.control;
        EXPECT_EQ(ControlClassName(o), QString::fromLatin1(c.cls));
        ASSERT_TRUE(SetControlProp(o, QString::fromLatin1(c.prop), QString::fromUtf8(c.value))) << c.control;
        ASSERT_TRUE(GetControlProp(o, QString::fromLatin1(c.prop), v));
        EXPECT_EQ(v, QString::fromUtf8(c.value));
    }
    // Still the caption from the first row: setting Hint on the same label did not disturb it.
    EXPECT_EQ(label->text(), "Spannung");
    // Lines takes and returns CR LF, while the edit itself holds plain line feeds.
    EXPECT_EQ(memo->toPlainText(), "eins\nzwei");
    EXPECT_EQ(own->FCaption, "Titel");
    // A property the control does not have is refused with false.
    EXPECT_FALSE(SetControlProp(label, QStringLiteral("UnitStr"), QStringLiteral("V")));
    // The form reports the general form class, not TAnswerForm.
    EXPECT_EQ(ControlClassName(&form), "TForm");
}

TEST(Forms, DialogPromptsAndScreen)
{
    TScriptedDialogs dialogs;
    // Declared after dialogs, so the scope ends first and the scripted service outlives its use.
    TScopedDialogs scope(dialogs);
    // The answer is queued before the question is asked, since the prompt takes it at once.
    dialogs.Push(mrOk, QStringLiteral("far too long a name"));
    QString name = QStringLiteral("Col");
    EXPECT_TRUE(InputQueryMax(QStringLiteral("Add"), QStringLiteral("Name"), name, 8));
    // Cut to 8 characters, the trailing space included.
    EXPECT_EQ(name, "far too ");
    EXPECT_EQ(dialogs.Requests().back().MaxLength, 8);

    const QString filter = QStringLiteral("Comma Separated Values(*.csv)|*.csv|All files (*.*)|*.*");
    // Each description and pattern pair becomes "description (pattern)", joined by ";;", even
    // where the description already names the pattern.
    EXPECT_EQ(FilterToQtFilter(filter),
              QStringLiteral("Comma Separated Values(*.csv) (*.csv);;All files (*.*) (*.*)"));
    dialogs.Push(mrOk, QStringLiteral("/tmp/table"));
    QString file;
    EXPECT_TRUE(PromptForFileName(file, filter, QStringLiteral("csv"), QStringLiteral("Save"), QString(), true));
    // The answer had no extension, so the default one, csv, was added.
    EXPECT_EQ(file, "/tmp/table.csv");
    EXPECT_EQ(dialogs.Requests().back().Kind, TDialogKind::SaveFile);
    // The request keeps the filter in its original form, not the Qt one.
    EXPECT_EQ(dialogs.Requests().back().Filter, filter);
    dialogs.Push(mrCancel);
    EXPECT_FALSE(PromptForFileName(file, filter, QString(), QString(), QString(), false));
    // A cancelled prompt leaves the earlier file name as it was.
    EXPECT_EQ(file, "/tmp/table.csv");

    SetScreenSize(QSize(1024, 768));
    EXPECT_EQ(ScreenSize(), QSize(1024, 768));
    EXPECT_EQ(DesktopRect(), QRect(0, 0, 1024, 768));
    SetThemesEnabled(true);
    EXPECT_TRUE(ThemesEnabled());
    // Screen size and themes are set through free functions and would outlast this test, so both
    // are set again at its end.
    SetScreenSize(QSize());
    SetThemesEnabled(false);
}
