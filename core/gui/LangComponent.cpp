/*
 * Moves translatable texts between the components of a form and the language files, in both
 * directions. A walk visits a root and then the components it owns, depth first, handing each to
 * the language manager; TWalk sorts a component into a kind and records or applies the texts of
 * that kind. Texts inside a frame are kept under the frame's class name, so that forms using the
 * same frame share them, with overrides per form. TLangComponent starts the translation of its
 * form from a posted event, and gWalking keeps walks from nesting and holds such events back until
 * the walk is over.
 */
#include "core/gui/LangComponent.h"

#include "core/WinTools.h"
#include "platform/gui/ControlText.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>

#include <algorithm>

namespace {

// Qt leaves the numbers from QEvent::User (1000) to QEvent::MaxUser (65535) to programs, so the
// sum has to stay inside that range.
constexpr QEvent::Type kLangEvent = QEvent::Type(QEvent::User + int(wm_LangComponentChanged));
// Write skips a component with this Tag. Read has no such test, so entries that exist for it in
// the file are still applied.
constexpr intptr_t kTagNotRecorded = 98;
// On a frame, this Tag moves the texts of its controls to the common file; see Put and
// FrameFallback.
constexpr intptr_t kTagCommonFrame = 99;

// Set only by WalkComponentTree, which also clears it when a visit throws. TLangComponent::event
// reads it to put off a language switch.
bool gWalking = false;

enum class TKind {
    None, Form, CaptionHint, TabSheet, MaskEdit, Edit, StateButton, PanelButton, Items, RichEdit, Memo,
    NumEdit, AscEdit, HintOnly, PageControl, Action, MainMenu, Frame
};

// A cross-cast between the two bases of a control. It gives null for a null pointer and for a
// component that is no QObject, so callers that use the result directly rely on KindOf having
// sorted those out.
QObject* Obj(TComponent* c) { return dynamic_cast<QObject*>(c); }

bool Flag(TComponent* c, const char* name)
{
    QObject* o = Obj(c);
    return o && o->property(name).toBool();
}

// QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the grandparent of a
// page, not its parent.
bool IsTabPage(QObject* o)
{
    auto* w = qobject_cast<QWidget*>(o);
    auto* stack = w ? qobject_cast<QStackedWidget*>(w->parentWidget()) : nullptr;
    return stack && qobject_cast<QTabWidget*>(stack->parentWidget());
}

// The order of the tests decides. Class names come first, because a control with its own row may
// also derive from a Qt class tested further down. Forms and frames come before the Qt casts for
// the same reason, and tab pages before labels and group boxes, so that a group box used as a page
// counts as a page.
TKind KindOf(TComponent* c)
{
    const QString cls = c->ClassName();
    if (cls == QLatin1String("TStateButton"))
        return TKind::StateButton;
    if (cls == QLatin1String("TPanelButton"))
        return TKind::PanelButton;
    if (cls == QLatin1String("TNumEdit"))
        return TKind::NumEdit;
    if (cls == QLatin1String("TAscEdit"))
        return TKind::AscEdit;
    if (cls == QLatin1String("TAscMemo"))
        return TKind::Memo;
    if (cls == QLatin1String("TExtStaticText"))
        return TKind::CaptionHint;
    if (LangIsForm(c))
        return TKind::Form;
    if (LangIsFrame(c))
        return TKind::Frame;
    QObject* o = Obj(c);
    if (!o)
        return TKind::None;
    if (qobject_cast<QAction*>(o))
        return TKind::Action;
    if (qobject_cast<QMenuBar*>(o))
        return TKind::MainMenu;
    if (IsTabPage(o))
        return TKind::TabSheet;
    if (qobject_cast<QAbstractButton*>(o) || qobject_cast<QLabel*>(o) || qobject_cast<QGroupBox*>(o))
        return TKind::CaptionHint;
    // The input mask decides what gets recorded: Write stores caption and hint for a masked edit,
    // but just the hint for a plain one.
    if (auto* e = qobject_cast<QLineEdit*>(o))
        return e->inputMask().isEmpty() ? TKind::Edit : TKind::MaskEdit;
    if (qobject_cast<QComboBox*>(o) || qobject_cast<QListWidget*>(o))
        return TKind::Items;
    if (qobject_cast<QTextEdit*>(o))
        return TKind::RichEdit;
    if (qobject_cast<QPlainTextEdit*>(o))
        return TKind::Memo;
    if (qobject_cast<QTabWidget*>(o))
        return TKind::PageControl;
    if (qobject_cast<QTableWidget*>(o) || qobject_cast<QTabBar*>(o))
        return TKind::HintOnly;
    return TKind::None;
}

QString ReadStr(TComponent* c, const char* name) { return ReadControlText(Obj(c), name).toString(); }
QStringList ReadList(TComponent* c, const char* name) { return ReadControlText(Obj(c), name).toStringList(); }
void WriteStr(TComponent* c, const char* name, const QString& v) { WriteControlText(Obj(c), name, v); }

QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// The search starts at the owner, so a frame is not its own nearest frame, and with nested frames
// the innermost one wins.
TComponent* NearestFrame(TComponent* c)
{
    for (TComponent* o = c->Owner(); o; o = o->Owner())
        if (LangIsFrame(o))
            return o;
    return nullptr;
}

// The path from the component up to, not including, the frame.
QString FramePath(TComponent* c, TComponent* frame)
{
    QString path;
    // Names are put in front while climbing: for Label1 owned by Panel1 inside the frame, the path
    // grows from "Label1" to "Panel1.Label1".
    for (TComponent* o = c; o && o != frame; o = o->Owner())
        path = path.isEmpty() ? o->Name() : o->Name() + QLatin1Char('.') + path;
    return path;
}

// One walk's context: the manager, the form, the section and the file.
struct TWalk {
    // A reference, so a TWalk must not outlive the call that received the manager. Both uses keep
    // it on the stack.
    TLangManager& LM;
    QString FormName;
    QString Section;
    bool UseCommon;

    TIniFile* File() const { return UseCommon ? LM.IniCommon() : LM.IniApp(); }

    QString Path(TComponent* c) const
    {
        if (LangIsForm(c))
            return c->Name();
        return TLangManager::GetFullName(Section, c);
    }

    // --- recording ---------------------------------------------------------
    void Put(TComponent* c, const QString& path, const QString& suffix, const QString& value) const
    {
        TIniFile* file = File();
        if (!file)
            return;
        // A component outside any frame is stored directly in the section of the walk; the rest of
        // the method deals with texts that belong to a frame class.
        TComponent* frame = NearestFrame(c);
        if (!frame) {
            file->WriteString(Section, path + suffix, value);
            return;
        }
        const QString frameKey = FramePath(c, frame) + suffix;
        const QString frameSection = frame->ClassName();
        TIniFile* common = LM.IniCommon();
        // An entry in the common file is left as it is. A value equal to it apart from case ("OK"
        // and "Ok") writes nothing; a different one goes under the form's name with the full path,
        // so other forms with this frame keep the common text.
        if (common && common->ValueExists(frameSection, frameKey)) {
            if (common->ReadString(frameSection, frameKey).compare(value, Qt::CaseInsensitive) == 0)
                return;
            // An override for this form.
            file->WriteString(FormName, path + suffix, value);
            return;
        }
        // With no common entry yet, the text becomes the shared one of the frame class. A common
        // frame falls back to the file of the walk when there is no common file.
        TIniFile* target = (frame->Tag == kTagCommonFrame && common) ? common : file;
        target->WriteString(frameSection, frameKey, value);
    }
    void PutCaptionHint(TComponent* c, const QString& path, const QString& suffix, const QString& text) const
    {
        // A form counts as owned: the application owns the forms.
        if ((!c->Owner() && !LangIsForm(c)) || text.isEmpty())
            return;
        // The pair of this encoding is LangDecodeBreaks in ApplyCaption and ApplyHint. PutSingle
        // and PutList use EncodeIniBreaks, which DecodeIniBreaks undoes; changing one side alone
        // would leave encoded breaks in the texts shown.
        Put(c, path, suffix, Quoted(LangEncodeBreaks(text)));
    }
    void PutSingle(TComponent* c, const QString& path, const QString& suffix, const QString& text) const
    {
        if (c->Name().isEmpty() || text.isEmpty())
            return;
        Put(c, path, suffix, Quoted(EncodeIniBreaks(text, false)));
    }
    void PutList(TComponent* c, const QString& path, const QStringList& items) const
    {
        // A nameless component has no path of its own, and its entries would share keys with other
        // nameless ones.
        if (c->Name().isEmpty())
            return;
        for (int i = 0; i < items.size(); ++i)
            Put(c, path, QStringLiteral(".List[%1]").arg(i), Quoted(EncodeIniBreaks(items[i], false)));
    }

    void Write(TComponent* c) const
    {
        if (c->Tag == kTagNotRecorded)
            return;
        const QString path = Path(c);
        const QString cap = QStringLiteral(".Caption"), hint = QStringLiteral(".Hint");
        switch (KindOf(c)) {
        case TKind::Form:
        case TKind::CaptionHint:
        case TKind::TabSheet:
        case TKind::MaskEdit:
            PutCaptionHint(c, path, cap, ReadStr(c, "Caption"));
            PutCaptionHint(c, path, hint, ReadStr(c, "Hint"));
            break;
        case TKind::StateButton:
            // The caption of a state button is not recorded by itself, since Read sets it from the
            // list entry of the current state.
            PutList(c, path, ReadList(c, "CaptionItems"));
            PutCaptionHint(c, path, hint, ReadStr(c, "Hint"));
            break;
        case TKind::PanelButton: {
            const QStringList states = ReadList(c, "CaptionItems");
            PutList(c, path, states);
            // A panel button without states has just its plain caption. Read makes the same
            // distinction, so the two have to stay in step.
            if (states.isEmpty())
                PutCaptionHint(c, path, cap, ReadStr(c, "Caption"));
            PutCaptionHint(c, path, hint, ReadStr(c, "Hint"));
            break;
        }
        case TKind::Items:
            PutList(c, path, ReadList(c, "CaptionItems"));
            break;
        case TKind::RichEdit:
            PutList(c, path, ReadList(c, "Lines"));
            break;
        case TKind::NumEdit:
            // Recording units depends on the manager's option, while Read asks the control's
            // WithUnit property.
            if (LM.Options() & lmNumUnits)
                PutSingle(c, path, QStringLiteral(".Unit"), ReadStr(c, "UnitStr"));
            PutSingle(c, path, QStringLiteral(".Label"), ReadStr(c, "LabelStr"));
            break;
        case TKind::AscEdit:
        case TKind::Memo:
            PutSingle(c, path, hint, ReadStr(c, "Hint"));
            break;
        case TKind::Edit:
        case TKind::HintOnly:
        case TKind::PageControl:
            PutCaptionHint(c, path, hint, ReadStr(c, "Hint"));
            break;
        case TKind::Action: {
            PutCaptionHint(c, path, cap, ReadStr(c, "Caption"));
            PutCaptionHint(c, path, hint, ReadStr(c, "Hint"));
            const QVariant image = Obj(c)->property("ImageIndex");
            // An index of -1 means no image and is not stored. The number is written without
            // quotes, because Read parses it directly with toInt.
            if (image.isValid() && image.toInt() != -1)
                Put(c, path, QStringLiteral(".ImageIndex"), QString::number(image.toInt()));
            break;
        }
        // Nothing is recorded for these kinds. The Menu[i] entries that Read applies to a menu bar
        // therefore do not come from here.
        case TKind::MainMenu:
        case TKind::Frame:
        case TKind::None:
            break;
        }
    }

    // --- applying ------------------------------------------------------------
    // The frame key from the frame class's section (common file for Tag 99).
    QString FrameFallback(TComponent* c, const QString& suffix, const QString& def) const
    {
        // Each missing link in the chain (no frame, no file, no entry) hands back def, so callers
        // pass the text that should stand when nothing is found.
        TComponent* frame = NearestFrame(c);
        if (!frame)
            return def;
        // The file follows from the frame's Tag, whatever UseCommon says for the walk.
        TIniFile* file = frame->Tag == kTagCommonFrame ? LM.IniCommon() : LM.IniApp();
        if (!file)
            return def;
        const QString v = file->ReadString(frame->ClassName(), FramePath(c, frame) + suffix);
        // An empty entry counts as missing.
        return v.isEmpty() ? def : v;
    }
    QString Get(const QString& key) const
    {
        TIniFile* file = File();
        return file ? file->ReadString(Section, key) : QString();
    }
    bool Has(const QString& key) const
    {
        TIniFile* file = File();
        return file && file->ValueExists(Section, key);
    }
    void ApplyCaption(TComponent* c, const QString& path) const
    {
        if (c->Name().isEmpty())
            return;
        const QString current = ReadStr(c, "Caption");
        // Three sources in order: the entry of this form, the entry of the frame class, the
        // caption already shown. An empty entry moves on to the next source, so the file cannot
        // blank a caption.
        QString v = Get(path + QStringLiteral(".Caption"));
        if (v.isEmpty())
            v = FrameFallback(c, QStringLiteral(".Caption"), current);
        WriteStr(c, "Caption", LangDecodeBreaks(WideDequote(v)));
    }
    void ApplyHint(TComponent* c, const QString& path) const
    {
        if (c->Name().isEmpty())
            return;
        const QString key = path + QStringLiteral(".Hint");
        // Unlike captions, the mere presence of the key decides here, so an empty entry for the
        // form clears the hint.
        const QString v = Has(key) ? Get(key) : FrameFallback(c, QStringLiteral(".Hint"), ReadStr(c, "Hint"));
        WriteStr(c, "Hint", LangDecodeBreaks(WideDequote(v)));
    }
    void ApplySingle(TComponent* c, const QString& path, const QString& suffix, const char* prop) const
    {
        if (c->Name().isEmpty())
            return;
        QString v = Get(path + suffix);
        // The suffix names the key in the file and prop the property of the control; they may
        // differ, as with ".Unit" and "UnitStr".
        if (v.isEmpty())
            v = FrameFallback(c, suffix, ReadStr(c, prop));
        WriteStr(c, prop, DecodeIniBreaks(WideDequote(v), false));
    }
    // The list entries up to the first empty one; false when there is no entry 0.
    bool ReadEntries(TComponent* c, const QString& path, QStringList& out) const
    {
        if (c->Name().isEmpty())
            return false;
        out.clear();
        // Each index looks for its own frame fallback, so a form can override a single entry of a
        // shared list. A gap ends the list: with List[0], List[1] and List[3] present, two entries
        // come back.
        for (int i = 0;; ++i) {
            const QString suffix = QStringLiteral(".List[%1]").arg(i);
            QString v = Get(path + suffix);
            if (v.isEmpty())
                v = FrameFallback(c, suffix, QString());
            if (v.isEmpty())
                break;
            out << DecodeIniBreaks(WideDequote(v), false);
        }
        return !out.isEmpty();
    }
    // Entries in place (existing lines keep their data), cut to those read.
    void ApplyListInPlace(TComponent* c, const QString& path, const char* prop) const
    {
        QStringList entries;
        // Without entries the control keeps the list it has, instead of being emptied.
        if (!ReadEntries(c, path, entries))
            return;
        WriteControlText(Obj(c), prop, entries);
    }

    void Read(TComponent* c) const
    {
        const QString path = Path(c);
        QObject* o = Obj(c);
        switch (KindOf(c)) {
        case TKind::Form:
        case TKind::CaptionHint:
            ApplyCaption(c, path);
            ApplyHint(c, path);
            break;
        case TKind::TabSheet:
            ApplyCaption(c, path);
            ApplyHint(c, path);
            // The text of a page is drawn by the tab widget, two parents up, so that is the widget
            // to repaint.
            if (auto* w = qobject_cast<QWidget*>(o); w && w->parentWidget() && w->parentWidget()->parentWidget())
                w->parentWidget()->parentWidget()->update();
            break;
        case TKind::Edit:
        case TKind::MaskEdit:
            ApplyCaption(c, path);
            ApplyHint(c, path);
            break;
        case TKind::PanelButton:
        case TKind::StateButton: {
            QStringList states;
            const bool listed = ReadEntries(c, path, states);
            if (listed)
                WriteControlText(o, "CaptionItems", states);
            // Read back from the control after the write, so this holds either the translated
            // states or, when the file listed none, those it already had.
            const QStringList all = ReadList(c, "CaptionItems");
            if (KindOf(c) == TKind::PanelButton && all.isEmpty()) {
                ApplyCaption(c, path);
                ApplyHint(c, path);
                break;
            }
            const int state = o->property("State").toInt();
            // The index is kept within the list: with three captions, state 5 shows the third and
            // state -1 the first. The emptiness test has to come first, because std::clamp needs
            // an upper bound that is not below the lower one.
            if (!all.isEmpty())
                WriteStr(c, "Caption", all[std::clamp(state, 0, int(all.size()) - 1)]);
            // State goes back as it was read; only the index for the caption was clamped.
            o->setProperty("State", state);
            break;
        }
        case TKind::NumEdit:
            if (o->property("WithUnit").toBool())
                ApplySingle(c, path, QStringLiteral(".Unit"), "UnitStr");
            ApplySingle(c, path, QStringLiteral(".Label"), "LabelStr");
            // Assigning Value to itself runs the property's write path once more, now with the new
            // label and unit in place.
            o->setProperty("Value", o->property("Value"));
            break;
        case TKind::AscEdit:
            ApplySingle(c, path, QStringLiteral(".Hint"), "Hint");
            ApplySingle(c, path, QStringLiteral(".Text"), "Text");
            break;
        case TKind::Memo:
            ApplySingle(c, path, QStringLiteral(".Hint"), "Hint");
            ApplyListInPlace(c, path, "Lines");
            break;
        case TKind::Items: {
            // Rewriting the entries can move the selection, so it is noted first and restored
            // afterwards, cut to the new length. Row 4 of a list that now has three entries
            // becomes row 2; no selection (-1) stays -1.
            int selected = -1;
            if (auto* cb = qobject_cast<QComboBox*>(o))
                selected = cb->currentIndex();
            else if (auto* lb = qobject_cast<QListWidget*>(o))
                selected = lb->currentRow();
            ApplyListInPlace(c, path, "CaptionItems");
            if (auto* cb = qobject_cast<QComboBox*>(o))
                cb->setCurrentIndex(std::min(selected, cb->count() - 1));
            else if (auto* lb = qobject_cast<QListWidget*>(o))
                lb->setCurrentRow(std::min(selected, lb->count() - 1));
            break;
        }
        case TKind::RichEdit: {
            QStringList lines;
            if (ReadEntries(c, path, lines))
                WriteControlText(o, "Lines", lines);
            break;
        }
        case TKind::MainMenu: {
            auto* bar = qobject_cast<QMenuBar*>(o);
            const QList<QAction*> items = bar->actions();
            // The loop ends at the first index missing from the file, not at the last menu.
            // Entries beyond the menus on the bar are passed over.
            for (int i = 0; Has(QStringLiteral("%1.Menu[%2]").arg(path).arg(i)); ++i) {
                if (i >= items.size())
                    continue;
                QString v = Get(QStringLiteral("%1.Menu[%2]").arg(path).arg(i));
                // One outer pair of quotes is removed and doubled quotes inside become single, so
                // "Say ""Hi""" in quotes reads Say "Hi". The length test keeps a lone quote, which
                // both starts and ends the text, from being cut.
                if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) {
                    v = v.mid(1, v.size() - 2);
                    v.replace(QStringLiteral("\"\""), QStringLiteral("\""));
                }
                items[i]->setText(v);
            }
            break;
        }
        case TKind::HintOnly:
            ApplyHint(c, path);
            break;
        case TKind::Action: {
            ApplyCaption(c, path);
            ApplyHint(c, path);
            const QString key = path + QStringLiteral(".ImageIndex");
            bool ok = false;
            const int image = Get(key).trimmed().toInt(&ok);
            // An entry that is no whole number leaves the image alone. An entry of -1 is a number
            // and is applied.
            if (Has(key) && ok)
                o->setProperty("ImageIndex", image);
            break;
        }
        case TKind::PageControl:
        case TKind::Frame:
        case TKind::None:
            break;
        }
    }
};

// Keeps no state of its own: each call builds a TWalk from its arguments, so one object can serve
// several managers and forms.
class TLangFormTexts : public ILangFormTexts {
public:
    void WalkComponentTree(TLangManager& lm, const QString& formName, const QString& section, TComponent* root,
                           bool write, bool useCommon) override
    {
        // A walk asked for during another one is dropped here, not queued. TLangComponent::event
        // tests the flag beforehand for that reason and posts its event again.
        if (gWalking)
            return;  // never nested
        // The message queue runs once before the walk (queued messages,
        // painting); a language switch posted meanwhile waits for the walk.
        QCoreApplication::processEvents();
        // Set only after the queue has run. Were it set earlier, a language event in that queue
        // would be posted again by TLangComponent::event while the queue is still being emptied. A
        // walk started from the queue has finished by this point.
        gWalking = true;
        const TWalk w{lm, formName, section, useCommon};
        try {
            Walk(w, root, write);
        } catch (...) {
            // Without this reset, one failed visit would block the walks that follow.
            gWalking = false;
            throw;
        }
        gWalking = false;
    }
    void WriteComponentTexts(TLangManager& lm, const QString& formName, const QString& section, TComponent* comp,
                             bool useCommon) override
    {
        TWalk{lm, formName, section, useCommon}.Write(comp);
    }
    void ReadComponentTexts(TLangManager& lm, const QString& formName, const QString& section, TComponent* comp,
                            bool useCommon) override
    {
        TWalk{lm, formName, section, useCommon}.Read(comp);
    }

private:
    static void Visit(const TWalk& w, TComponent* c, bool write)
    {
        if (write)
            w.LM.WriteComponentTexts(w.FormName, w.Section, c, w.UseCommon);
        else
            w.LM.ReadComponentTexts(w.FormName, w.Section, c, w.UseCommon);
    }
    static void Walk(const TWalk& w, TComponent* root, bool write)
    {
        Visit(w, root, write);
        // Over a copy of the owned list: a component that goes away
        // meanwhile is skipped.
        std::vector<TComponent*> owned;
        for (int i = 0; i < root->ComponentCount(); ++i)
            owned.push_back(root->Components(i));
        for (TComponent* c : owned) {
            // StillOwned has to come first: it compares addresses without touching c, which may
            // have been deleted during an earlier visit, while LangIsForm reads from it. Forms
            // owned by this component are left to a walk of their own.
            if (!StillOwned(root, c) || LangIsForm(c))
                continue;
            Visit(w, c, write);
            if (c->ComponentCount() > 0)
                Walk(w, c, write);
            // A page need not be owned by the walked component, so pages are also reached through
            // their tab widget. Only the page itself is visited here, not what it owns.
            if (auto* tabs = qobject_cast<QTabWidget*>(Obj(c)))
                for (int p = 0; p < tabs->count(); ++p)
                    if (auto* page = dynamic_cast<TComponent*>(tabs->widget(p)))
                        Visit(w, page, write);
        }
    }
    static bool StillOwned(TComponent* root, TComponent* c)
    {
        for (int i = 0; i < root->ComponentCount(); ++i)
            if (root->Components(i) == c)
                return true;
        return false;
    }
};

// Static storage, because InstallLangFormTexts hands out its address.
TLangFormTexts gTexts;

}  // namespace

void InstallLangFormTexts() { SetLangFormTexts(&gTexts); }

bool LangWalkInProgress() { return gWalking; }

bool LangIsForm(TComponent* c)
{
    if (!c)
        return false;
    QObject* o = Obj(c);
    if (!o)
        return false;
    // A valid IsForm property decides in either direction: true makes an embedded widget a form,
    // false keeps a window from being one.
    const QVariant f = o->property("IsForm");
    if (f.isValid())
        return f.toBool();
    auto* w = qobject_cast<QWidget*>(o);
    // A widget without a parent is a window to Qt, so a frame that has not been placed yet would
    // pass as a form without the IsFrame test.
    return w && w->isWindow() && !o->property("IsFrame").toBool();
}

bool LangIsFrame(TComponent* c) { return c && Flag(c, "IsFrame"); }

// ---------------------------------------------------------------------------
// TLangComponent

TLangComponent::TLangComponent(TComponent* AOwner, QWidget* parent) : QWidget(parent), TComponent(AOwner)
{
    // Tested once, at construction. An owner that sets IsForm must do so before creating this
    // component; otherwise FForm stays null and LanguageChangedMessage does nothing.
    if (LangIsForm(AOwner))
        FForm = AOwner;
    resize(28, 28);
    setVisible(false);
}

TLangComponent::~TLangComponent()
{
    // Signs off from the manager so that it is not left with a registered component that is gone.
    // If the manager went first, Notification has already cleared the pointer.
    if (FLanManager)
        FLanManager->UnregisterLangComponent(this);
}

void TLangComponent::SetLanManager(TLangManager* Value)
{
    if (!Value)
        return;
    // The old manager is left before the new one is entered. Setting the same manager again skips
    // this step, yet registers and translates once more.
    if (FLanManager && FLanManager != Value)
        FLanManager->UnregisterLangComponent(this);
    FLanManager = Value;
    FreeNotification(Value);
    Value->RegisterLangComponent(this);
    // Posted rather than sent, so the translation runs from the event loop, after the code that is
    // still building the form. Qt takes ownership of the event.
    QCoreApplication::postEvent(this, new QEvent(kLangEvent));
}

void TLangComponent::LanguageChangedMessage()
{
    if (!FForm || !FLanManager)
        return;
    // The handler fires after MakeForm has returned, so it can adjust what the translation left.
    FLanManager->MakeForm(FForm, true, FUseCommonLanguageFile);
    if (OnLanguageChanged)
        OnLanguageChanged(this);
}

bool TLangComponent::event(QEvent* e)
{
    if (e->type() == kLangEvent) {
        // A new event is needed because Qt deletes the delivered one.
        if (gWalking)
            QCoreApplication::postEvent(this, new QEvent(kLangEvent));  // after the walk
        else
            LanguageChangedMessage();
        return true;
    }
    return QWidget::event(e);
}

void TLangComponent::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // Keeps the destructor and SetLanManager from calling into a manager that is being destroyed.
    if (Operation == opRemove && AComponent == FLanManager)
        FLanManager = nullptr;
}
