// One keystroke in a text edit whose history holds 1,000 entries: the
// completion sorts nothing new, places the text and fills in the entry
// (goal: under 1 ms).
#include "controls/gui/AscEdit.h"
#include "core/ControlGlobals.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <benchmark/benchmark.h>

namespace {

// sendEvent delivers synchronously, so both events can live on the stack and the widget has
// handled them on return.
void Key(QWidget* w, int Key, const QString& Text)
{
    QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier, Text);
    QCoreApplication::sendEvent(w, &release);
}

void BM_CompletionOneKeystroke(benchmark::State& state)
{
    QTemporaryDir dir;
    // These settings are process-wide and are made before the list is stored and the edit created;
    // the history file goes away with the temporary directory.
    InputListFile = dir.filePath(QStringLiteral("AscInput.cfg"));
    UseInputLists = true;
    TouchScreenInput = false;
    TSelectList seed(QStringLiteral("Bench.edJob"), 1000);
    // 7919 shares no factor with 1000, so the four-digit numbers are all different and come in
    // scattered order: i = 1 gives Job-0919-1, i = 2 gives Job-0838-2.
    for (int i = 0; i < 1000; ++i)
        seed.AddToList(QStringLiteral("Job-%1-%2").arg(i * 7919 % 1000, 4, 10, QLatin1Char('0')).arg(i));
    seed.Store(imAutoInsert);
    QWidget window;
    window.resize(300, 100);
    auto* ed = new TAscEdit(nullptr, &window);
    ed->SectionName = QStringLiteral("Bench.edJob");
    ed->setGeometry(10, 10, 200, 26);
    window.show();
    QApplication::setActiveWindow(&window);
    ed->setFocus();
    QApplication::processEvents();
    // Qt's codes for letter keys are the upper-case characters, hence toUpper. The prefix fits the
    // 100 entries 0500 to 0599.
    for (QChar c : QStringLiteral("job-05"))
        Key(ed, c.toUpper().unicode(), QString(c));
    for (auto _ : state) {
        // The added 1 narrows the match to 0510 to 0519. The two Backspaces return the text to the
        // prefix, so each iteration starts alike.
        Key(ed, Qt::Key_1, QStringLiteral("1"));  // completes
        Key(ed, Qt::Key_Backspace, QString());  // the tail
        Key(ed, Qt::Key_Backspace, QString());  // the typed character
    }
    // Case is ignored because the entries begin with Job and the typed text with job.
    if (!ed->text().startsWith(QStringLiteral("job-05"), Qt::CaseInsensitive)) {
        state.SkipWithError("the completion did not run");
        return;
    }
    state.SetLabel("3 key events per iteration");
}
BENCHMARK(BM_CompletionOneKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace
