/*
 * Gives a Qt program form-wide control passes, synthetic key strokes, a small RTF reader, message
 * boxes and a picture of its own windows. The control passes run through ForEachControl, which
 * visits a parent before its children; ScaleFormControls and ReplaceButtonImageList only supply
 * the work done on each control. Dynamic properties such as Align, Anchors or IsContainer, where a
 * widget has them, take precedence over what is deduced from its Qt class. RTF goes from bytes
 * through TRtfReader into paragraphs of runs, which RTFInsertStream writes into a text edit. Key
 * strokes are queued as events, not delivered at once.
 */
#include "core/gui/WinToolsGui.h"

#include "core/Win1252.h"
#include "platform/Component.h"
#include "platform/gui/GuiDialogs.h"
#include "platform/gui/MessageBoxButtons.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFileDevice>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIODevice>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>

#include <cctype>
#include <cmath>
#include <stdexcept>

namespace {

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int RoundInt(double v) { return int(std::nearbyint(v)); }

// ---- Properties of the original controls ----------------------------------------

int IntProp(const QObject* o, const char* name, int def)
{
    const QVariant v = o->property(name);
    // The default stands in only for a property that is absent; one that is present but not
    // convertible to a number gives 0.
    return v.isValid() ? v.toInt() : def;
}

bool HasProp(const QObject* o, const char* name) { return o->property(name).isValid(); }

bool IsEdit(const QWidget* w)
{
    const QVariant v = w->property("IsEdit");
    // A property set to false counts too: it makes a widget derived from a Qt edit class be
    // treated as no edit.
    if (v.isValid())
        return v.toBool();
    return w->inherits("QLineEdit") || w->inherits("QAbstractSpinBox") || w->inherits("QTextEdit") ||
           w->inherits("QPlainTextEdit");
}

bool ParentFontOf(const QWidget* w)
{
    const QVariant v = w->property("ParentFont");
    if (v.isValid())
        return v.toBool();
    // Qt sets WA_SetFont when a font is set on the widget itself, so without it the font is
    // inherited.
    return !w->testAttribute(Qt::WA_SetFont);
}

bool IsPageControl(const QWidget* w) { return qobject_cast<const QTabWidget*>(w) || HasProp(w, "TabPosition"); }

int FontSizeOf(const QWidget* w)
{
    const QFont f = w->font();
    // pointSize() is -1 for a font specified in pixels, so the result is in points or in pixels
    // depending on how the font was made.
    return f.pointSize() > 0 ? f.pointSize() : f.pixelSize();
}

// Pages of a page control or of a stacked widget: the stacked area lays them
// out, as the original aligned its tab sheets to their client.
bool IsPage(const QWidget* w) { return qobject_cast<const QStackedWidget*>(w->parentWidget()) != nullptr; }

int AlignOf(const QWidget* w) { return IntProp(w, "Align", IsPage(w) ? alClient : alNone); }

// Decides whether ForEachControl goes down into w. The tests run from the most to the least
// specific: the widget's own property, the Qt containers, the Qt leaves, then the class itself.
bool IsContainer(const QWidget* w)
{
    const QVariant v = w->property("IsContainer");
    if (v.isValid())
        return v.toBool();
    // These must be answered here: their Qt class names begin with Q, so the last test would
    // refuse them.
    if (qobject_cast<const QTabWidget*>(w) || qobject_cast<const QGroupBox*>(w) ||
        qobject_cast<const QStackedWidget*>(w))
        return true;
    // Qt's composite controls keep their inner widgets to themselves.
    static const char* const KLeaves[] = {"QAbstractScrollArea", "QAbstractSpinBox", "QComboBox", "QLineEdit",
                                          "QAbstractButton",     "QTabBar",          "QLabel",    "QAbstractSlider",
                                          "QProgressBar"};
    // inherits() looks at base classes too, so a program class derived from QLineEdit, for
    // example, is also a leaf.
    for (const char* leaf : KLeaves)
        if (w->inherits(leaf))
            return false;
    const QMetaObject* mo = w->metaObject();
    // What remains is a container when it is a plain QWidget or QFrame, or when its class name
    // does not begin with Q, which takes it for one of the program's own classes. Other Qt classes
    // stay closed.
    return mo == &QWidget::staticMetaObject || mo == &QFrame::staticMetaObject || mo->className()[0] != 'Q';
}

QList<QWidget*> ChildControls(QWidget* container)
{
    QList<QWidget*> r;
    // Returns the pages themselves in tab order, so the tab bar and the inner stacked widget of
    // QTabWidget are not seen as controls.
    if (auto* tabs = qobject_cast<QTabWidget*>(container)) {
        for (int i = 0; i < tabs->count(); ++i)
            r << tabs->widget(i);
        return r;
    }
    if (auto* stack = qobject_cast<QStackedWidget*>(container)) {
        for (int i = 0; i < stack->count(); ++i)
            r << stack->widget(i);
        return r;
    }
    // Only direct children count. A window owned by the container, such as a dialog, has its own
    // coordinates and is left out; hidden children are included.
    for (QObject* o : container->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            r << w;
    return r;
}

void DebugGeometry(const QWidget* w)
{
    DebugOutFmt("%s %d %d %d %d Font %d", {ControlName(w), w->x(), w->y(), w->width(), w->height(), FontSizeOf(w)},
                true);
}

// ---- Scaling pass ----------------------------------------------------------------

void ScaleControl(QWidget* w, double xf, double yf)
{
    if (ControlName(w).compare(QLatin1String("pnDummy2"), Qt::CaseInsensitive) == 0)
        DebugGeometry(w);

    const int align = AlignOf(w);
    const TAnchors anchors = TAnchors(IntProp(w, "Anchors", int(akLeft | akTop)));
    const bool edit = IsEdit(w);
    const bool parentFont = ParentFontOf(w);
    // The old size is kept because the square test and the right and bottom anchors below need it
    // after the new size is known.
    const int w0 = w->width();
    const int h0 = w->height();

    // 1. Geometry.
    int left = w->x(), top = w->y(), width = w0, height = h0;
    // Height is left alone where the alignment governs it, and also for an edit that uses its
    // parent's font.
    if (align != alLeft && align != alRight && align != alClient && (!edit || !parentFont))
        height = RoundInt(h0 * yf);
    // A square control uses yf for both sides so that it stays square: 20 x 20 with xf = 1.5 and
    // yf = 1.25 becomes 25 x 25, not 30 x 25.
    if (align != alTop && align != alBottom && align != alClient)
        width = RoundInt(w0 * (w0 == h0 ? yf : xf));
    if (anchors & akLeft)
        left = RoundInt(left * xf);
    // Moves the control back by what it grew, which holds its right edge. With akRight alone, left
    // 100 and a width going from 50 to 75, left becomes 75 and the edge stays at 150.
    if (anchors & akRight)
        left = left + w0 - width;
    if ((anchors & akTop) || align == alClient)
        top = RoundInt(top * yf);
    // The same correction for the bottom edge; it must follow the scaling of top, since it starts
    // from that value.
    if (anchors & akBottom)
        top = top + h0 - height;
    w->setGeometry(left, top, width, height);

    // 2. Multi-state buttons: their popup.
    if (HasProp(w, "PopupWidth")) {
        w->setProperty("PopupWidth", RoundInt(IntProp(w, "PopupWidth", 0) * xf));
        w->setProperty("PopupHeight", RoundInt(IntProp(w, "PopupHeight", 0) * yf));
    }
    // 3. Page controls: their tabs.
    if (IsPageControl(w)) {
        int pos = IntProp(w, "TabPosition", tpTop);
        if (auto* tabs = qobject_cast<QTabWidget*>(w); tabs && !HasProp(w, "TabPosition"))
            pos = int(tabs->tabPosition());  // North, South, West, East
        // Tabs at the left or right side run vertically, so their height and width swap scale
        // factors.
        const bool horizontal = pos == tpTop || pos == tpBottom;
        if (HasProp(w, "TabHeight"))
            w->setProperty("TabHeight", RoundInt(IntProp(w, "TabHeight", 0) * (horizontal ? yf : xf)));
        if (HasProp(w, "TabWidth"))
            w->setProperty("TabWidth", RoundInt(IntProp(w, "TabWidth", 0) * (horizontal ? xf : yf)));
    }
    // 4. Automatic sizing off, except for edits.
    if (!edit && HasProp(w, "AutoSize"))
        w->setProperty("AutoSize", false);
    // 5. Fonts of their own.
    if (!parentFont) {
        // An inherited font is not touched: the parent is visited first, so w->font() may already
        // be scaled and the factor would apply twice.
        QFont f = w->font();
        // pointSizeF() is negative for a font given in pixels, which then scales by its pixel
        // size. The minimum of 1 is needed because Qt rejects sizes of zero or less.
        if (f.pointSizeF() > 0)
            f.setPointSize(std::max(1, RoundInt(f.pointSizeF() * yf)));
        else if (f.pixelSize() > 0)
            f.setPixelSize(std::max(1, RoundInt(f.pixelSize() * yf)));
        w->setFont(f);
    }
}

// ---- Key strokes -------------------------------------------------------------------

struct TKeyInfo {
    int QtKey = 0;
    QString Text;
    bool Keypad = false;
};

// The US layout's characters of the printable keys: unshifted, shifted.
struct TOemKey {
    uint16_t Vk;
    char Plain, Shifted;
};
const TOemKey KOemKeys[] = {
    {VK_OEM_1, ';', ':'},      {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},
    {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},    {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},
    {VK_OEM_5, '\\', '|'},     {VK_OEM_6, ']', '}'},    {VK_OEM_7, '\'', '"'},
};

// The US layout's shifted digits "0" to "9".
const char KShiftedDigits[] = ")!@#$%^&*(";

// Translates a virtual key code into the Qt key and the text it would type on a US keyboard.
// Printable Qt key codes equal their Latin-1 characters, so letters, digits and symbols need no
// table of Qt keys. A code that matches nothing gives Key_unknown with no text.
TKeyInfo KeyInfo(uint16_t vk, bool shift)
{
    TKeyInfo k;
    if (vk >= 'A' && vk <= 'Z') {
        k.QtKey = vk;
        // Virtual key codes of letters are the capitals, so the unshifted letter adds 32: 65 ('A')
        // becomes 97 ('a').
        k.Text = QChar(shift ? vk : vk + ('a' - 'A'));
    } else if (vk >= '0' && vk <= '9') {
        // The digit is the index into the shifted row: shift with '2' picks entry 2, '@', and the
        // Qt key becomes that symbol as well.
        const char c = shift ? KShiftedDigits[vk - '0'] : char(vk);
        k.QtKey = uchar(c);
        k.Text = QChar::fromLatin1(c);
    } else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
        // Shift has no effect on keypad digits; the Keypad flag later adds Qt::KeypadModifier to
        // the event.
        k.QtKey = Qt::Key_0 + (vk - VK_NUMPAD0);
        k.Text = QChar('0' + (vk - VK_NUMPAD0));
        k.Keypad = true;
    } else if (vk >= VK_F1 && vk <= VK_F1 + 23) {
        k.QtKey = Qt::Key_F1 + (vk - VK_F1);
    } else {
        for (const TOemKey& o : KOemKeys)
            if (o.Vk == vk) {
                const char c = shift ? o.Shifted : o.Plain;
                k.QtKey = uchar(c);
                k.Text = QChar::fromLatin1(c);
                return k;
            }
        switch (vk) {
        case VK_BACK: k = {Qt::Key_Backspace, QStringLiteral("\b")}; break;
        case VK_TAB: k = {Qt::Key_Tab, QStringLiteral("\t")}; break;
        case VK_RETURN: k = {Qt::Key_Return, QStringLiteral("\r")}; break;
        case VK_ESCAPE: k = {Qt::Key_Escape, QString(QChar(0x1B))}; break;
        case VK_SPACE: k = {Qt::Key_Space, QStringLiteral(" ")}; break;
        case VK_PRIOR: k.QtKey = Qt::Key_PageUp; break;
        case VK_NEXT: k.QtKey = Qt::Key_PageDown; break;
        case VK_END: k.QtKey = Qt::Key_End; break;
        case VK_HOME: k.QtKey = Qt::Key_Home; break;
        case VK_LEFT: k.QtKey = Qt::Key_Left; break;
        case VK_UP: k.QtKey = Qt::Key_Up; break;
        case VK_RIGHT: k.QtKey = Qt::Key_Right; break;
        case VK_DOWN: k.QtKey = Qt::Key_Down; break;
        case VK_INSERT: k.QtKey = Qt::Key_Insert; break;
        case VK_DELETE: k = {Qt::Key_Delete, QString(QChar(0x7F))}; break;
        case VK_MULTIPLY: k = {Qt::Key_Asterisk, QStringLiteral("*"), true}; break;
        case VK_ADD: k = {Qt::Key_Plus, QStringLiteral("+"), true}; break;
        case VK_SUBTRACT: k = {Qt::Key_Minus, QStringLiteral("-"), true}; break;
        case VK_DECIMAL: k = {Qt::Key_Period, QStringLiteral("."), true}; break;
        case VK_DIVIDE: k = {Qt::Key_Slash, QStringLiteral("/"), true}; break;
        case VK_SHIFT: k.QtKey = Qt::Key_Shift; break;
        case VK_CONTROL: k.QtKey = Qt::Key_Control; break;
        case VK_MENU: k.QtKey = Qt::Key_Alt; break;
        default: k.QtKey = Qt::Key_unknown; break;
        }
    }
    return k;
}

}  // namespace

// The reverse of KeyInfo: the low byte is the virtual key, 0x100 means shift is needed, and 0xFFFF
// means the US layout has no such key. So 'a' gives 0x41, 'A' gives 0x141 and '%', entry 5 of the
// shifted digits, gives 0x135.
uint16_t VkKeyScanUS(QChar Ch)
{
    const char16_t c = Ch.unicode();
    if (c >= u'a' && c <= u'z')
        return uint16_t(c - u'a' + 'A');
    if (c >= u'A' && c <= u'Z')
        return uint16_t(0x100 | c);
    if (c >= u'0' && c <= u'9')
        return uint16_t(c);
    // Stops at ten so that the string's terminating zero never matches a null character.
    for (int i = 0; i < 10; ++i)
        if (c == char16_t(KShiftedDigits[i]))
            return uint16_t(0x100 | ('0' + i));
    for (const TOemKey& o : KOemKeys) {
        if (c == char16_t(o.Plain))
            return o.Vk;
        if (c == char16_t(o.Shifted))
            return uint16_t(0x100 | o.Vk);
    }
    if (c == u' ')
        return VK_SPACE;
    return 0xFFFF;
}

namespace {

void PostKey(QWidget* target, QEvent::Type type, int key, Qt::KeyboardModifiers mods, uint16_t vk, bool extended,
             const QString& text)
{
    // The event must be on the heap: the queue takes ownership and deletes it after delivery. The
    // virtual key and the extended flag travel as the event's native values.
    QCoreApplication::postEvent(target, new QKeyEvent(type, key, mods, 0, vk, extended ? KF_EXTENDED_FLAG : 0, text));
}

// ---- RTF reader ------------------------------------------------------------------------

class TRtfReader {
public:
    // Keeps a reference to the data, which must outlive the reader. A reader serves for one Read,
    // since the result is moved out and the position is not reset.
    explicit TRtfReader(const QByteArray& d) : FData(d) {}

    std::vector<TRtfParagraph> Read()
    {
        // The first paragraph exists before any input, so Text can rely on FOut.back() and the
        // result is never empty.
        FOut.emplace_back();
        FStack.push_back(TState{});
        while (FPos < FData.size()) {
            const char c = FData[FPos];
            if (c == '{') {
                ++FPos;
                // A group starts with a copy of the enclosing state, and closing it drops the
                // copy. Bold, italic or Skip set inside therefore ends with the group.
                FStack.push_back(FStack.back());
            } else if (c == '}') {
                ++FPos;
                // The bottom state is never popped, so S() stays valid even with surplus closing
                // braces.
                if (FStack.size() > 1)
                    FStack.pop_back();
            } else if (c == '\\') {
                ControlWord();
            } else if (c == '\r' || c == '\n') {
                // Bare line ends in RTF only wrap the source; paragraphs come from control words.
                ++FPos;
            } else {
                ++FPos;
                Char(Win1252ToUnicode(uint8_t(c)));
            }
        }
        return std::move(FOut);
    }

private:
    struct TState {
        bool Bold = false;
        bool Italic = false;
        bool Skip = false;  // a group whose text is not shown
        int UnicodeSkip = 1;
    };

    TState& S() { return FStack.back(); }

    void Char(char16_t c)
    {
        if (FPendingSkip > 0) {
            --FPendingSkip;
            return;
        }
        Text(QString(QChar(c)));
    }

    void Text(const QString& t)
    {
        if (S().Skip)
            return;
        std::vector<TRtfRun>& runs = FOut.back().Runs;
        // Starts a new run only when the format differs from the last one, so neighbouring text of
        // equal format is joined. Plain, bold, plain gives three runs.
        if (runs.empty() || runs.back().Bold != S().Bold || runs.back().Italic != S().Italic)
            runs.push_back(TRtfRun{QString(), S().Bold, S().Italic});
        runs.back().Text += t;
    }

    void ControlWord()
    {
        ++FPos;  // the backslash
        if (FPos >= FData.size())
            return;
        const char c = FData[FPos];
        // The cast to uchar matters: std::isalpha is undefined for negative values, which bytes
        // above 127 would be where char is signed.
        if (!std::isalpha(uchar(c))) {
            ++FPos;
            switch (c) {
            case '\\': case '{': case '}': Char(char16_t(c)); break;
            case '~': Char(0x00A0); break;
            case '_': Char(u'-'); break;
            // Marks a destination that a reader may ignore if it does not know it; the rest of the
            // group is skipped whatever word follows.
            case '*': S().Skip = true; break;
            case '\'': {
                const QByteArray hex = FData.mid(FPos, 2);
                // Advances by the bytes really taken, which are fewer than two at the end of the
                // data. The digits e9 give byte 0xE9; digits that are not hex show nothing.
                FPos += int(hex.size());
                bool ok = false;
                const int v = hex.toInt(&ok, 16);
                if (ok)
                    Char(Win1252ToUnicode(uint8_t(v)));
                break;
            }
            case '\r': case '\n': NewParagraph(); break;  // "\" + line end is a paragraph
            default: break;  // \- and other symbols: nothing to show
            }
            return;
        }
        const int start = FPos;
        while (FPos < FData.size() && std::isalpha(uchar(FData[FPos])))
            ++FPos;
        const QByteArray word = FData.mid(start, FPos - start);
        bool hasParam = false;
        int param = 0;
        const int pstart = FPos;
        if (FPos < FData.size() && (FData[FPos] == '-' || std::isdigit(uchar(FData[FPos])))) {
            ++FPos;
            while (FPos < FData.size() && std::isdigit(uchar(FData[FPos])))
                ++FPos;
            // hasParam stays false for a lone minus sign or a number too large for int, and the
            // word is then handled as if it had no parameter.
            param = FData.mid(pstart, FPos - pstart).toInt(&hasParam);
        }
        // Only one space is swallowed; a second one is text. In "\b0 text" the word is b, the
        // parameter 0, and the text begins at "text".
        if (FPos < FData.size() && FData[FPos] == ' ')
            ++FPos;  // the delimiter belongs to the word
        Word(word, hasParam, param);
    }

    void NewParagraph()
    {
        if (!S().Skip)
            FOut.emplace_back();
    }

    void Word(const QByteArray& w, bool hasParam, int param)
    {
        static const char* const KSkipped[] = {"fonttbl",  "colortbl", "stylesheet", "info",     "pict",
                                               "header",   "footer",   "headerl",    "headerr",  "footerl",
                                               "footerr",  "object",   "themedata",  "listtable", "listoverridetable",
                                               "generator", "xmlnstbl", "rsidtbl",   "datastore", "latentstyles",
                                               "filetbl",  "revtbl",   "footnote",   "fldinst"};
        for (const char* s : KSkipped)
            if (w == s) {
                // Sets the state of the current group, so skipping ends at its closing brace, and
                // groups nested in it inherit the flag.
                S().Skip = true;
                return;
            }
        if (w == "par" || w == "sect" || w == "page") {
            NewParagraph();
        } else if (w == "line") {
            // A line separator breaks the line without ending the paragraph.
            Text(QString(QChar::LineSeparator));
        } else if (w == "tab") {
            Text(QStringLiteral("\t"));
        } else if (w == "b") {
            // Without a parameter the word switches bold on; "b0" switches it off. Italic works
            // alike.
            S().Bold = !hasParam || param != 0;
        } else if (w == "i") {
            S().Italic = !hasParam || param != 0;
        } else if (w == "plain") {
            S().Bold = false;
            S().Italic = false;
        } else if (w == "uc" && hasParam) {
            S().UnicodeSkip = param;
        } else if (w == "u" && hasParam) {
            Char(char16_t(param < 0 ? param + 65536 : param));
            // Must come after Char, which would otherwise drop the character itself as a fallback.
            FPendingSkip = S().UnicodeSkip;
        } else if (w == "emdash") {
            Char(0x2014);
        } else if (w == "endash") {
            Char(0x2013);
        } else if (w == "bullet") {
            Char(0x2022);
        } else if (w == "lquote") {
            Char(0x2018);
        } else if (w == "rquote") {
            Char(0x2019);
        } else if (w == "ldblquote") {
            Char(0x201C);
        } else if (w == "rdblquote") {
            Char(0x201D);
        }
    }

    const QByteArray& FData;
    int FPos = 0;
    int FPendingSkip = 0;
    std::vector<TState> FStack;
    std::vector<TRtfParagraph> FOut;
};

}  // namespace

// ---- Questions ------------------------------------------------------------------------

int AskYesNo(const QString& Msg) { return MessageDlg(Msg, mtConfirmation, mbYesNo); }

int AskOkCancel(const QString& Msg) { return MessageDlg(Msg, mtConfirmation, mbOKCancel); }

bool InputPassword(const QString& Caption, const QString& Prompt, QString& Value)
{
    return InputQuery(Caption, Prompt, Value, true);
}

// Returns as soon as the box is shown; the answer arrives later through OnClick, which may be
// empty.
QMessageBox* MessageDlgNonModal(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                TDlgButtonClick OnClick)
{
    auto* box = new QMessageBox(MessageBoxIcon(DlgType), QApplication::applicationName(), Msg,
                                QMessageBox::NoButton, UnaskedBoxOwner());
    box->setWindowModality(Qt::NonModal);
    // Nobody asked for it: the main window's keys go on working under it.
    MarkUnaskedBox(box);
    for (const TMessageBoxButton& b : MessageBoxButtons())
        if (Buttons & b.Btn) {
            QAbstractButton* button = box->addButton(b.Std);
            // Captured by value, because the loop and this call are over when the button is
            // clicked. With box as the context object, the connection ends when the box is
            // destroyed.
            const int result = b.Result;
            QObject::connect(button, &QAbstractButton::clicked, box, [box, result, OnClick] {
                if (OnClick)
                    OnClick(box, result);
            });
        }
    box->show();
    return box;
}

QSize GetAveCharSize(const QFont& Font)
{
    const QFontMetrics fm(Font);
    const int w = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average over the 52 letters, cut to whole pixels: a width of 390 gives 7, not 7.5.
    return QSize(w / 52, fm.height());
}

// ---- Controls ----------------------------------------------------------------------------

QString ControlName(const QObject* Control)
{
    if (!Control)
        return QString();
    // A component name goes before the Qt object name, which is used when the control is no
    // TComponent or has an empty name.
    if (const auto* c = dynamic_cast<const TComponent*>(Control); c && !c->Name().isEmpty())
        return c->Name();
    return Control->objectName();
}

void ForEachControl(QWidget* Container, const TControlProc& Proc)
{
    if (!Container)
        return;
    // The list is taken before the first call and w is used again after Proc, so Proc may change
    // controls but must not delete them. The container itself is not passed to Proc.
    for (QWidget* w : ChildControls(Container)) {
        Proc(w, true);
        if (IsContainer(w) && !ChildControls(w).isEmpty())
            ForEachControl(w, Proc);
    }
}

void ScaleFormControls(QWidget* Form, double XFactor, double YFactor)
{
    // Sizes are computed from the present geometry, so the factors of repeated calls multiply. The
    // form's own size and font are left to the caller.
    ForEachControl(Form, [XFactor, YFactor](QWidget* w, bool) { ScaleControl(w, XFactor, YFactor); });
}

void ReplaceButtonImageList(QWidget* Form, QObject* NewList, QObject* OldList)
{
    // Lists are matched by name, not by pointer, so OldList needs a name: an empty one would match
    // other unnamed lists.
    const QString oldName = ControlName(OldList);
    ForEachControl(Form, [&](QWidget* w, bool) {
        if (ControlName(w).compare(QLatin1String("a"), Qt::CaseInsensitive) == 0)
            DebugGeometry(w);
        const QVariant v = w->property("ImageList");
        if (!v.isValid())
            return;
        const QObject* list = v.value<QObject*>();
        if (list && ControlName(list) == oldName)
            w->setProperty("ImageList", QVariant::fromValue<QObject*>(NewList));
    });
}

// ---- Screen and keyboard -------------------------------------------------------------------

void CaptureScreenRect(int X, int Y, int Width, int Height, QImage& Bitmap)
{
    // An empty area leaves Bitmap as it was.
    if (Width <= 0 || Height <= 0)
        return;
    Bitmap = QImage(Width, Height, QImage::Format_RGB32);
    // Only this program's own windows are drawn, so the rest of the area stays black.
    Bitmap.fill(Qt::black);
    const QRect area(X, Y, Width, Height);
    QList<QWidget*> windows;
    QWidget* active = QApplication::activeWindow();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized() && w != active)
            windows << w;
    if (active && active->isVisible())
        windows << active;  // on top
    QPainter p(&Bitmap);
    for (QWidget* w : windows) {
        // Uses the origin of the window's contents instead of its frame, because grab() renders
        // the widget without the frame.
        const QRect g(w->mapToGlobal(QPoint(0, 0)), w->size());
        if (g.intersects(area))
            p.drawPixmap(g.topLeft() - area.topLeft(), w->grab());
    }
}

void SendKeyStroke(uint16_t Key, TShiftState Shift, bool Extended)
{
    // The target is chosen once and receives the whole stroke. The focused widget comes first,
    // then the active window; with neither, nothing is sent.
    QWidget* target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    if (!target)
        return;
    struct TModifier {
        unsigned Flag;
        uint16_t Vk;
        int QtKey;
        Qt::KeyboardModifier Mod;
    };
    static const TModifier KModifiers[] = {
        {ssCtrl, VK_CONTROL, Qt::Key_Control, Qt::ControlModifier},
        {ssShift, VK_SHIFT, Qt::Key_Shift, Qt::ShiftModifier},
        {ssAlt, VK_MENU, Qt::Key_Alt, Qt::AltModifier},
    };
    // A modifier key's own event carries the state before it, as the window
    // system delivers it; QKeyEvent::modifiers() then reports the state after.
    Qt::KeyboardModifiers mods;
    // For Ctrl+Shift the Ctrl press carries no modifier, the Shift press carries Ctrl, and the key
    // itself carries both.
    for (const TModifier& m : KModifiers)
        if (Shift & m.Flag) {
            PostKey(target, QEvent::KeyPress, m.QtKey, mods, m.Vk, false, QString());
            mods |= m.Mod;
        }
    const TKeyInfo k = KeyInfo(Key, Shift & ssShift);
    Qt::KeyboardModifiers keyMods = mods;
    if (k.Keypad)
        keyMods |= Qt::KeypadModifier;
    // Ctrl and Alt strokes are commands, not typing.
    const QString text = (Shift & (ssCtrl | ssAlt)) ? QString() : k.Text;
    PostKey(target, QEvent::KeyPress, k.QtKey, keyMods, Key, Extended, text);
    PostKey(target, QEvent::KeyRelease, k.QtKey, keyMods, Key, Extended, text);
    // Releases run in the reverse order of the presses, and each modifier leaves mods only after
    // its own release is posted.
    for (int i = 2; i >= 0; --i) {
        const TModifier& m = KModifiers[i];
        if (Shift & m.Flag) {
            PostKey(target, QEvent::KeyRelease, m.QtKey, mods, m.Vk, false, QString());
            mods &= ~Qt::KeyboardModifiers(m.Mod);
        }
    }
}

// ---- Rich text -------------------------------------------------------------------------------

QString TRtfParagraph::PlainText() const
{
    QString r;
    for (const TRtfRun& run : Runs)
        r += run.Text;
    return r;
}

std::vector<TRtfParagraph> ReadRtf(const QByteArray& Data)
{
    int i = 0;
    // White space before the header is tolerated when testing for RTF.
    while (i < Data.size() && std::isspace(uchar(Data[i])))
        ++i;
    if (Data.mid(i, 5) == "{\\rtf")
        return TRtfReader(Data).Read();
    // Plain text: one paragraph per line.
    std::vector<TRtfParagraph> r;
    QString text = Win1252Decode(Data);
    // Pairs must be replaced before single carriage returns, or each pair would turn into two line
    // ends and add an empty paragraph.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        TRtfParagraph p;
        // A blank line becomes a paragraph without runs. Empty data gives one such paragraph, and
        // a final line end adds one.
        if (!line.isEmpty())
            p.Runs.push_back(TRtfRun{line, false, false});
        r.push_back(std::move(p));
    }
    return r;
}

void RTFInsertStream(QTextEdit* RichEdit, QIODevice& Stream)
{
    if (!RichEdit)
        return;
    if (!Stream.isReadable())
        throw std::runtime_error("RTFInsertStream: Error inserting stream");
    const QByteArray data = Stream.readAll();
    // readAll() does not report a failure, so a file is asked for its error. Both throws come
    // before the edit is touched, so its old content survives a failure.
    if (auto* file = qobject_cast<QFileDevice*>(&Stream); file && file->error() != QFileDevice::NoError)
        throw std::runtime_error("RTFInsertStream: Error inserting stream");
    const std::vector<TRtfParagraph> paragraphs = ReadRtf(data);

    // Restores the earlier setting at the end instead of switching updates on, for callers that
    // had already switched them off.
    const bool updates = RichEdit->updatesEnabled();
    RichEdit->setUpdatesEnabled(false);
    const QVariant maxLength = RichEdit->property("MaxLength");
    // Makes room for the new text by the byte count of the stream; the limit remains raised
    // afterwards. Zero or less is left alone.
    if (maxLength.isValid() && maxLength.toInt() > 0)
        RichEdit->setProperty("MaxLength", maxLength.toInt() + int(data.size()));
    QTextCursor c(RichEdit->document());
    // Groups the clearing and all insertions into one undo step.
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.removeSelectedText();
    // Each run starts from this format and sets its weight and slant explicitly, so bold or italic
    // does not carry over from the run before.
    QTextCharFormat base = c.charFormat();
    for (size_t i = 0; i < paragraphs.size(); ++i) {
        // The emptied document still has one block, so a block is inserted only between
        // paragraphs: three paragraphs need two.
        if (i > 0)
            c.insertBlock();
        for (const TRtfRun& run : paragraphs[i].Runs) {
            QTextCharFormat f = base;
            f.setFontWeight(run.Bold ? QFont::Bold : QFont::Normal);
            f.setFontItalic(run.Italic);
            c.insertText(run.Text, f);
        }
    }
    c.endEditBlock();
    RichEdit->setUpdatesEnabled(updates);
}

HWND AllocateEditWnd(QWidget* Edit)
{
    // Becomes null when the edit is destroyed, so a message that arrives later is ignored.
    QPointer<QWidget> edit(Edit);
    return AllocateHWnd(Edit, [edit](TMessage& m) {
        if (!edit)
            return;
        // Limits a position to the text: 3 and 99 in a text of 10 characters select 3 to 10.
        auto clampPos = [](intptr_t v, int len) { return int(v < 0 ? 0 : (v > len ? len : v)); };
        if (auto* line = qobject_cast<QLineEdit*>(edit.data())) {
            const int len = int(line->text().size());
            if (m.Msg == EM_SETSEL) {
                const int a = clampPos(m.WParam, len), b = clampPos(m.LParam, len);
                // Takes a start and a length; the length is negative when the end lies before the
                // start, which puts the cursor at the front of the selection.
                line->setSelection(a, b - a);
            } else if (m.Msg == EM_REPLACESEL) {
                // Replaces the selection, or inserts at the cursor when nothing is selected.
                line->insert(m.Text);
            }
            return;
        }
        QTextCursor cursor;
        auto* text = qobject_cast<QTextEdit*>(edit.data());
        auto* plain = qobject_cast<QPlainTextEdit*>(edit.data());
        if (text)
            cursor = text->textCursor();
        else if (plain)
            cursor = plain->textCursor();
        else
            return;
        if (m.Msg == EM_SETSEL) {
            // characterCount() includes the final paragraph separator: "abc" counts 4, and its
            // last cursor position is 3.
            const int len = cursor.document()->characterCount() - 1;
            cursor.setPosition(clampPos(m.WParam, len));
            // The first position stays as the anchor and the second becomes the cursor.
            cursor.setPosition(clampPos(m.LParam, len), QTextCursor::KeepAnchor);
        } else if (m.Msg == EM_REPLACESEL) {
            QString t = m.Text;
            t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            cursor.insertText(t);
        } else {
            return;
        }
        // textCursor() returned a copy, so the new selection shows in the edit only once it is set
        // back.
        if (text)
            text->setTextCursor(cursor);
        else
            plain->setTextCursor(cursor);
    });
}
