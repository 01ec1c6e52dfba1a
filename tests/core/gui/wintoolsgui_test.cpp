// ctest-labels: threads
#include "core/gui/WinToolsGui.h"
#include "platform/gui/GuiDialogs.h"

#include <QApplication>
#include <QBuffer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "tests/support/TestSupport.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/QtPrinters.h"

namespace {

// Makes a named child at a fixed place. The parent owns it, so the tests never delete the result.
QWidget* Child(QWidget* parent, const QString& name, QRect geometry)
{
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->setGeometry(geometry);
    return w;
}

// Records the key events that reach a widget.
class TKeyLog : public QObject {
public:
    // Each entry is the direction, then key code and modifiers in hexadecimal: "down 41 6000000"
    // is A pressed with Shift (2000000) and Ctrl (4000000). Other modifier bits, such as the
    // keypad's, are masked out.
    QStringList Events;
    // Overwritten by each key event, so it tells only about the last one.
    uint32_t LastNativeModifiers = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(e);
            Events << QString("%1 %2 %3")
                          .arg(e->type() == QEvent::KeyPress ? "down" : "up")
                          .arg(k->key(), 0, 16)
                          .arg(int(k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)), 0, 16);
            LastNativeModifiers = k->nativeModifiers();
        }
        // False passes the event on, so the edit still types while its keys are logged.
        return false;
    }
};

}  // namespace

TEST(WinToolsGui, ScaleFormControlsMovesAndSizesAsTheRulesSay)
{
    // Must exist before the scaling, whose debug output it collects.
    TDebugCapture cap;
    QWidget form;
    form.resize(400, 300);
    QWidget* plain = Child(&form, "plain", {10, 20, 100, 30});
    plain->setProperty("AutoSize", true);
    // Halves go to the even number, 10.5 to 10 and 7.5 to 8. Lefts of 7 and 5 are used because
    // rounding halves up would give 11 for the first.
    QWidget* square = Child(&form, "square", {7, 10, 40, 40});      // left 10.5 rounds to 10
    QWidget* right = Child(&form, "right", {300, 10, 80, 20});
    right->setProperty("Anchors", int(akRight | akTop));
    QWidget* bottom = Child(&form, "bottom", {5, 250, 50, 20});     // left 7.5 rounds to 8
    bottom->setProperty("Anchors", int(akLeft | akBottom));
    QWidget* top = Child(&form, "pnTop", {0, 0, 400, 30});
    top->setProperty("Align", int(alTop));
    QWidget* left = Child(&form, "pnLeft", {0, 30, 60, 70});
    left->setProperty("Align", int(alLeft));
    QWidget* button = Child(&form, "bnMenu", {100, 5, 60, 30});
    button->setProperty("PopupWidth", 100);
    button->setProperty("PopupHeight", 50);
    QWidget* client = Child(&form, "pnDummy2", {0, 100, 400, 200});
    client->setProperty("Align", int(alClient));
    client->setProperty("IsContainer", true);
    // The two edits differ in their font: this one inherits it, the next has its own. That decides
    // whether height and font are scaled.
    auto* edit = new QLineEdit(client);  // the parent's font
    edit->setGeometry(10, 10, 100, 24);
    edit->setProperty("AutoSize", true);
    auto* ownFont = new QLineEdit(client);
    ownFont->setGeometry(10, 40, 100, 24);
    ownFont->setFont(QFont("DejaVu Sans", 10));
    auto* label = new QLabel("x", client);
    label->setGeometry(120, 10, 50, 20);
    label->setFont(QFont("DejaVu Sans", 9));
    auto* tabs = new QTabWidget(&form);
    tabs->setGeometry(0, 0, 200, 100);
    tabs->setProperty("TabHeight", 20);
    tabs->setProperty("TabWidth", 80);
    // Created without a parent; addTab takes it over, so the scaling has to reach its children
    // through the tab widget.
    auto* page = new QWidget;
    tabs->addTab(page, "p");
    QWidget* onPage = Child(page, "onPage", {4, 6, 30, 10});
    auto* sideTabs = new QTabWidget(&form);
    sideTabs->setTabPosition(QTabWidget::West);
    sideTabs->setProperty("TabHeight", 20);
    sideTabs->setProperty("TabWidth", 80);

    // The factors differ, so that a width scaled by the vertical factor, or the reverse, shows up.
    ScaleFormControls(&form, 1.5, 2.0);

    EXPECT_EQ(plain->geometry(), QRect(15, 40, 150, 60));
    EXPECT_FALSE(plain->property("AutoSize").toBool());
    EXPECT_EQ(square->geometry(), QRect(10, 20, 80, 80));  // a square grows by YFactor both ways
    // The right edge stays at 380 while the width grows to 120, so the left becomes 260.
    EXPECT_EQ(right->geometry(), QRect(300 + 80 - 120, 20, 120, 40));
    // The bottom edge stays at 270 while the height grows to 40, so the top becomes 230.
    EXPECT_EQ(bottom->geometry(), QRect(8, 250 + 20 - 40, 75, 40));
    EXPECT_EQ(top->geometry(), QRect(0, 0, 400, 60));    // aligned top: width kept
    EXPECT_EQ(left->geometry(), QRect(0, 60, 90, 70));   // aligned left: height kept
    EXPECT_EQ(button->property("PopupWidth").toInt(), 150);
    EXPECT_EQ(button->property("PopupHeight").toInt(), 100);
    EXPECT_EQ(client->geometry(), QRect(0, 200, 400, 200));  // aligned client: size kept, top scaled
    EXPECT_EQ(edit->geometry(), QRect(15, 20, 150, 24));     // an edit with the parent's font keeps its height
    EXPECT_TRUE(edit->property("AutoSize").toBool());        // edits keep automatic sizing
    // Its own font lets the height grow from 24 to 48, and the point size follows the vertical
    // factor from 10 to 20.
    EXPECT_EQ(ownFont->geometry(), QRect(15, 80, 150, 48));
    EXPECT_EQ(ownFont->font().pointSize(), 20);
    EXPECT_EQ(label->font().pointSize(), 18);
    // Scaling must not give this edit a font of its own, or it would stop following its parent's.
    EXPECT_FALSE(edit->testAttribute(Qt::WA_SetFont));
    EXPECT_EQ(tabs->property("TabHeight").toInt(), 40);
    EXPECT_EQ(tabs->property("TabWidth").toInt(), 120);
    // With the tabs at the side the factors change places: 20 * 1.5 = 30 and 80 * 2 = 160, against
    // 40 and 120 for the tabs on top.
    EXPECT_EQ(sideTabs->property("TabHeight").toInt(), 30);
    EXPECT_EQ(sideTabs->property("TabWidth").toInt(), 160);
    EXPECT_EQ(onPage->geometry(), QRect(6, 12, 45, 20));  // the tab sheet's controls too

    // The debug line of "pnDummy2" shows its geometry before scaling.
    ASSERT_EQ(cap.Lines.size(), 1);
    // The panel has no font of its own, so the size in the line is the form's.
    EXPECT_EQ(cap.Lines[0], QString("pnDummy2 0 100 400 200 Font %1").arg(form.font().pointSize()));
}

TEST(WinToolsGui, ForEachControlDescendsIntoContainersOnly)
{
    QWidget form;
    Child(&form, "A", {0, 0, 10, 10});
    auto* group = new QGroupBox(&form);
    group->setObjectName("group");
    Child(group, "B", {0, 0, 10, 10});
    QWidget* panel = Child(group, "panel", {0, 0, 10, 10});
    Child(panel, "C", {0, 0, 10, 10});
    auto* spin = new QSpinBox(&form);  // its inner edit is no control of the form
    spin->setObjectName("spin");
    QStringList seen;
    ForEachControl(&form, [&](QWidget* w, bool flag) {
        EXPECT_TRUE(flag);
        seen << w->objectName();
    });
    // The walk goes depth first: a container comes before its children, and siblings keep the
    // order they were created in.
    EXPECT_EQ(seen, (QStringList{"A", "group", "B", "panel", "C", "spin"}));
}

TEST(WinToolsGui, ReplaceButtonImageListByName)
{
    TDebugCapture cap;
    QWidget form;
    QObject small, large, other;
    small.setObjectName("ilSmall");
    large.setObjectName("ilLarge");
    other.setObjectName("ilOther");
    QWidget* b1 = Child(&form, "A", {1, 2, 3, 4});
    // The property holds a plain pointer and owns nothing, so lists on the stack will do.
    b1->setProperty("ImageList", QVariant::fromValue<QObject*>(&small));
    QWidget* b2 = Child(&form, "b2", {0, 0, 5, 5});
    b2->setProperty("ImageList", QVariant::fromValue<QObject*>(&other));
    Child(&form, "noList", {0, 0, 5, 5});
    // The new list comes first, then the one to replace. A button with another list keeps it, and
    // a control without a list is passed over.
    ReplaceButtonImageList(&form, &large, &small);
    EXPECT_EQ(b1->property("ImageList").value<QObject*>(), &large);
    EXPECT_EQ(b2->property("ImageList").value<QObject*>(), &other);
    ASSERT_EQ(cap.Lines.size(), 1);
    EXPECT_TRUE(cap.Lines[0].startsWith("A 1 2 3 4 Font "));
}

TEST(WinToolsGui, QuestionsAndPasswordThroughTheDialogService)
{
    TScriptedDialogs dlg;
    TScopedDialogs scoped(dlg);
    // Only the first question has a queued answer; the next two fall back to their default
    // buttons, Yes and OK.
    dlg.Push(mrNo);
    EXPECT_EQ(AskYesNo("Delete?"), mrNo);
    EXPECT_EQ(AskYesNo("Again?"), mrYes);  // the default button
    EXPECT_EQ(AskOkCancel("Go?"), mrOk);
    auto req = dlg.Requests();
    ASSERT_EQ(req.size(), 3u);
    EXPECT_EQ(req[0].Buttons, mbYesNo);
    EXPECT_EQ(req[0].Type, mtConfirmation);
    EXPECT_EQ(req[2].Buttons, mbOKCancel);

    QString value = "old";
    // Text typed before Cancel must be dropped, so value keeps "old".
    dlg.Push(mrCancel, "typed");
    EXPECT_FALSE(InputPassword("Service", "Password:", value));
    EXPECT_EQ(value, "old");
    dlg.Push(mrOk, "secret");
    EXPECT_TRUE(InputPassword("Service", "Password:", value));
    EXPECT_EQ(value, "secret");
    // The earlier result is a copy, so the list is fetched again to see the password requests.
    req = dlg.Requests();
    EXPECT_EQ(req.back().Kind, TDialogKind::Password);
    EXPECT_EQ(req.back().Caption, "Service");
    EXPECT_EQ(req.back().Text, "Password:");
}

TEST(WinToolsGui, MessageDlgNonModalCallsTheHandlerForItsButtons)
{
    std::vector<int> clicks;
    QMessageBox* box = MessageDlgNonModal("System switched off!", mtInformation, mbOK | mbCancel,
                                          [&](QMessageBox* sender, int result) {
                                              EXPECT_NE(sender, nullptr);
                                              clicks.push_back(result);
                                          });
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(box->text(), "System switched off!");
    // The handler runs within the click itself, so the result can be checked without running the
    // event loop.
    box->button(QMessageBox::Ok)->click();
    EXPECT_EQ(clicks, std::vector<int>{mrOk});
    box->close();
    delete box;
}

// The no-signal box comes up while a box nobody asked for has the keyboard:
// it belongs to the main window, not to that box (answering the box would
// take it along).
TEST(WinToolsGui, MessageDlgNonModalBelongsToTheMainWindow)
{
    QWidget main;
    main.show();
    main.activateWindow();
    QApplication::processEvents();
    QMessageBox other(QMessageBox::Question, "6350", "The accuracy question", QMessageBox::Ok, &main);
    // The mark tells MessageDlgNonModal to pass over this box when it looks for a parent.
    MarkUnaskedBox(&other);
    other.show();
    other.activateWindow();
    QApplication::processEvents();
    // The parent check below only means something if the other box really is the active window.
    ASSERT_EQ(QApplication::activeWindow(), &other);
    // A QPointer turns null when its box is destroyed, so the later steps cannot use a dead box.
    QPointer<QMessageBox> box = MessageDlgNonModal("System switched off!", mtInformation, mbOK, nullptr);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->parentWidget(), &main);
    delete box.data();
}

TEST(WinToolsGui, AverageCharacterSize)
{
    const QFont f("DejaVu Sans", 9);
    const QSize s = GetAveCharSize(f);
    const QFontMetrics fm(f);
    // The 52 letters are measured as one string, and the integer division rounds the average down.
    EXPECT_EQ(s.width(), fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52);
    EXPECT_GT(s.width(), 0);
    EXPECT_EQ(s.height(), fm.height());
}

TEST(WinToolsGui, SendKeyStrokeTypesIntoTheFocusedEdit)
{
    QWidget window;
    auto* edit = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    // The strokes go to whichever widget has the focus, so nothing is sent before the edit has it.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == edit; }));
    TKeyLog log;
    edit->installEventFilter(&log);

    // The code names a key, not a character: without Shift the A key types a small a.
    SendKeyStroke('A', 0, false);
    EXPECT_EQ(edit->text(), "");  // only once the event loop runs
    SendKeyStroke('B', ssShift, false);
    SendKeyStroke(VK_OEM_MINUS, 0, false);
    SendKeyStroke('1', ssShift, false);
    SendKeyStroke(VK_NUMPAD0 + 7, 0, false);
    // Waiting runs the event loop, which delivers the strokes in the order sent. Shift turns b
    // into B and 1 into an exclamation mark, and the keypad key types 7.
    ASSERT_TRUE(WaitUntil([&] { return edit->text() == "aB-!7"; })) << edit->text().toStdString();
    SendKeyStroke(VK_BACK, 0, false);
    ASSERT_TRUE(WaitUntil([&] { return edit->text() == "aB-!"; }));

    // Dropped, so that the counts of 6 and 8 below cover only the strokes that follow.
    log.Events.clear();
    SendKeyStroke('A', ssCtrl | ssShift, true);
    ASSERT_TRUE(WaitUntil([&] { return log.Events.size() == 6; }));
    // Ctrl (1000021) and Shift (1000020) go down before the key and up after it in reverse order.
    // A modifier's own press already counts it as held, and its release no longer does.
    EXPECT_EQ(log.Events, (QStringList{"down 1000021 4000000", "down 1000020 6000000", "down 41 6000000",
                                       "up 41 6000000", "up 1000020 4000000", "up 1000021 0"}));
    EXPECT_EQ(edit->text(), "aB-!");  // a command stroke types nothing
    SendKeyStroke(VK_F15, 0, true);
    // Six events from the stroke before, plus one press and one release.
    ASSERT_TRUE(WaitUntil([&] { return log.Events.size() == 8; }));
    EXPECT_EQ(log.Events[6], QString("down %1 0").arg(int(Qt::Key_F15), 0, 16));
    // The third argument, true for this stroke, arrives as the extended flag in the native
    // modifiers.
    EXPECT_EQ(log.LastNativeModifiers, KF_EXTENDED_FLAG);
}

TEST(WinToolsGui, CaptureScreenRectDrawsOurWindows)
{
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(0, 128, 255));
    window.setPalette(pal);
    window.setGeometry(100, 100, 50, 40);
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return window.isVisible(); }));
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));

    QImage shot;
    // The area reaches 10 pixels beyond the window on each side, so the 50 by 40 window covers x
    // 10 to 59 and y 10 to 49. Point 15,15 lies inside; 2,2 and 65,55 lie outside, where the
    // picture is black.
    CaptureScreenRect(origin.x() - 10, origin.y() - 10, 70, 60, shot);
    ASSERT_EQ(shot.size(), QSize(70, 60));
    EXPECT_EQ(QColor(shot.pixel(15, 15)), QColor(0, 128, 255));
    EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor(Qt::black));
    EXPECT_EQ(QColor(shot.pixel(65, 55)), QColor(Qt::black));

    QImage untouched(3, 3, QImage::Format_RGB32);
    untouched.fill(Qt::red);
    // A width of zero captures nothing, and the image passed in keeps its size and pixels.
    CaptureScreenRect(0, 0, 0, 10, untouched);
    EXPECT_EQ(untouched.size(), QSize(3, 3));
    EXPECT_EQ(QColor(untouched.pixel(1, 1)), QColor(Qt::red));
}

TEST(WinToolsGui, RtfReaderKeepsTextParagraphsBoldAndItalic)
{
    const QByteArray rtf =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue0;}\r\n"
        "{\\*\\generator Writer;}\\pard\\f0\\fs20 Hello \\b bold\\b0  and {\\i italic} text\\par\r\n"
        "Caf\\'e9 \\u8364? 5\\tab x\\line y \\{b\\}\\\\\\par\r\n"
        "}";
    const std::vector<TRtfParagraph> p = ReadRtf(rtf);
    // The last \par opens a third paragraph, which stays empty.
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].PlainText(), "Hello bold and italic text");
    // The runs are "Hello ", "bold", " and ", "italic" and " text". The first blank after \b0 only
    // ends the control word; the second belongs to the text. The font table, colour table and
    // generator group add nothing.
    ASSERT_EQ(p[0].Runs.size(), 5u);
    EXPECT_EQ(p[0].Runs[1].Text, "bold");
    EXPECT_TRUE(p[0].Runs[1].Bold);
    EXPECT_FALSE(p[0].Runs[2].Bold);
    EXPECT_EQ(p[0].Runs[3].Text, "italic");
    EXPECT_TRUE(p[0].Runs[3].Italic);
    EXPECT_FALSE(p[0].Runs[4].Italic);  // the group ended
    EXPECT_EQ(p[1].PlainText(), QString::fromUtf8("Café € 5\tx") + QChar::LineSeparator + "y {b}\\");
    EXPECT_TRUE(p[2].Runs.empty());

    // Input without an RTF header is taken as plain text, one paragraph for each line.
    const std::vector<TRtfParagraph> plain = ReadRtf("line one\r\nline two");
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[1].PlainText(), "line two");
    // Broken input never crashes.
    EXPECT_NO_THROW(ReadRtf("{\\rtf1 {{{\\b \\'z"));
    // Here more groups are closed than were opened, and the input ends in the middle of an escape.
    EXPECT_NO_THROW(ReadRtf("{\\rtf1 }}}} \\"));
}

TEST(WinToolsGui, RTFInsertStreamReplacesTheWholeText)
{
    QTextEdit edit;
    edit.setPlainText("old text\nmore");
    QByteArray data("{\\rtf1 First \\b strong\\b0\\par Second}");
    QBuffer buf(&data);
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    RTFInsertStream(&edit, buf);
    EXPECT_EQ(edit.toPlainText(), "First strong\nSecond");
    const QTextBlock first = edit.document()->firstBlock();
    QTextCursor c(first);
    // "First " takes six characters, so "strong" starts at 6. charFormat describes the character
    // before the cursor, which at 8 is the t.
    c.setPosition(first.position() + 8);  // inside "strong"
    EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
    c.setPosition(first.position() + 3);
    EXPECT_NE(c.charFormat().fontWeight(), QFont::Bold);

    // Never opened, so reading from it must fail.
    QBuffer closed;
    try {
        RTFInsertStream(&edit, closed);
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RTFInsertStream: Error inserting stream");
    }
    // The failed call must leave the earlier text in place.
    EXPECT_EQ(edit.toPlainText(), "First strong\nSecond");
}

TEST(WinToolsGui, AppendToEditWndReachesEditsFromAnyThread)
{
    QPlainTextEdit memo;
    memo.setPlainText("abc");
    QTextCursor c = memo.textCursor();
    // With the cursor at the start, text inserted there instead of at the end would come before
    // "abc".
    c.setPosition(0);
    memo.setTextCursor(c);
    // The worker gets only this handle and never touches the widget.
    const HWND h = AllocateEditWnd(&memo);
    std::thread worker([h] { AppendToEditWnd(h, "\r\nline"); });
    // The event loop does not run during the join, so a call that waited for this thread would
    // hang here. The text appears only in the wait below, with the CR LF as a single line break.
    worker.join();
    ASSERT_TRUE(WaitUntil([&] { return memo.toPlainText() == "abc\nline"; })) << memo.toPlainText().toStdString();

    QLineEdit line("12");
    const HWND hl = AllocateEditWnd(&line);
    AppendToEditWnd(hl, "34");
    ASSERT_TRUE(WaitUntil([&] { return line.text() == "1234"; }));
}
