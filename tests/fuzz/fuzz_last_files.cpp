// The file manager's recent-documents file "LastFiles.cfg", one document
// path a line: the input is the whole file.
//
// Properties: at most four entries, none blank and none with a control
// character; written and read again the entries are the same; putting a
// name first keeps at most four entries with that name on top, the others
// in their former order; moving a known name up keeps the same entries. A
// name is known as the file system knows it (IsSameFile: another case is
// another name).
// fuzz-libs: app_core
#include "tests/fuzz/FuzzSupport.h"

#include "app/core/KQLastFiles.h"
#include "engine/KQFolders.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 16384)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QStringList files = ReadLastFiles(bytes);
    const QString quoted = FuzzQuote(QString::fromUtf8(bytes));
    FUZZ_CHECK(files.size() <= MaxLastFiles, quoted);
    for (const QString& e : files) {
        FUZZ_CHECK(!e.trimmed().isEmpty(), quoted);
        for (QChar c : e)
            FUZZ_CHECK(c.unicode() >= 0x20, quoted);
    }
    const QByteArray written = LastFilesText(files);
    FUZZ_CHECK(ReadLastFiles(written) == files, quoted + QStringLiteral(" -> ") + FuzzQuote(QString::fromUtf8(written)));

    if (!files.isEmpty()) {
        // The last entry in capitals (another name unless the file system
        // calls it the same file) and a new one.
        for (const QString& name : {files.back().toUpper(), files.back() + QStringLiteral(".xml")}) {
            QStringList put = files;
            QStringList rest = files.mid(0, MaxLastFiles - 1);
            const auto same = [&name](const QString& e) { return IsSameFile(e, name); };
            const auto known = std::find_if(rest.begin(), rest.end(), same);
            const QString front = known != rest.end() ? *known : name;
            if (known != rest.end())
                rest.erase(known);
            PutLastFile(put, name);
            FUZZ_CHECK(put.size() <= MaxLastFiles, quoted);
            FUZZ_CHECK(put.front() == front, quoted);
            FUZZ_CHECK(put.mid(1) == rest, quoted);
            FUZZ_CHECK(ReadLastFiles(LastFilesText(put)).size() == put.size() || name.trimmed().isEmpty(), quoted);
        }
        QStringList moved = files;
        FUZZ_CHECK(MoveLastFileUp(moved, files.back()), quoted);
        QStringList a = moved, b = files;
        a.sort();
        b.sort();
        FUZZ_CHECK(a == b, quoted);
    }
    return 0;
}
