// Listing a folder of 5,000 files in the file dialogs: reading, filtering and
// sorting the entries, and the whole refresh of the dialog's list (goal:
// under 100 ms).
#include "controls/FileListing.h"
#include "controls/gui/XMLDialogs.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// One folder of 5,000 files shared by the benchmarks (4,000 ".xml", 1,000 ".cfg").
const QString& Folder()
{
    // Static, so the directory lasts until the program ends and is then removed. The flag keeps
    // later calls from writing the files again.
    static QTemporaryDir dir;
    static bool made = false;
    if (!made) {
        // Every fifth number becomes a .cfg file: 0000.cfg, then 0001.xml to 0004.xml, then
        // 0005.cfg.
        for (int i = 0; i < 5000; ++i) {
            QFile f(dir.filePath(QStringLiteral("Measurement %1.%2").arg(i, 4, 10, QLatin1Char('0'))
                                     .arg(i % 5 == 0 ? QStringLiteral("cfg") : QStringLiteral("xml"))));
            f.open(QIODevice::WriteOnly);
            f.write("<x/>");
        }
        made = true;
    }
    // The function returns a reference, so the string has to outlive the call.
    static const QString path = dir.path();
    return path;
}

void BM_ListFolder5000(benchmark::State& state)
{
    // Fetched outside the loop, so that creating the files is not timed.
    const QString folder = Folder();
    size_t n = 0;
    for (auto _ : state) {
        const auto items = ListFolder(folder, true, [](const QString& p, bool f) {
            return FileFilterAccepts(QStringLiteral(".xml"), p, f);
        });
        // Kept for the counter, which shows how many entries passed the filter.
        n = items.size();
        benchmark::DoNotOptimize(items.data());
    }
    state.counters["listed"] = double(n);
}
BENCHMARK(BM_ListFolder5000)->Unit(benchmark::kMillisecond);

void BM_DialogListRefresh5000(benchmark::State& state)
{
    TFolderList list;
    list.resize(364, 340);
    // Set before the root, so that any listing SetRoot does already goes through the filter.
    list.OnAddFolder = [](const QString& p, bool f) { return FileFilterAccepts(QStringLiteral(".xml"), p, f); };
    list.SetRoot(Folder());
    for (auto _ : state)
        list.Refresh();
    state.counters["rows"] = list.topLevelItemCount();
}
BENCHMARK(BM_DialogListRefresh5000)->Unit(benchmark::kMillisecond);

void BM_DateSort5000(benchmark::State& state)
{
    TFolderList list;
    list.SetRoot(Folder());
    bool down = false;
    for (auto _ : state) {
        // The direction flips after each pass, so no sort asks for the order the previous one left
        // behind.
        list.SortList(2, true, down);
        down = !down;
    }
}
BENCHMARK(BM_DateSort5000)->Unit(benchmark::kMillisecond);

}  // namespace
