/*
 * Keeps the recent-files list in memory and converts it to and from the history text. Reading
 * filters the entries, while writing passes the list on as it stands.
 */
#include "app/core/KQLastFiles.h"

#include "controls/FileListing.h"
#include "engine/KQFolders.h"

QStringList ReadLastFiles(const QByteArray& Data)
{
    QStringList files;
    for (const QString& line : ReadHistoryText(Data)) {
        bool control = false;
        for (QChar c : line)
            control = control || c.unicode() < 0x20 || c == QChar(0xFFFD) || c == QChar(0xFEFF);
        if (control || line.trimmed().isEmpty())
            continue;
        files << line;
        if (files.size() >= MaxLastFiles)
            break;
    }
    return files;
}

QByteArray LastFilesText(const QStringList& Files) { return WriteHistoryText(Files); }

bool MoveLastFileUp(QStringList& Files, const QString& Name)
{
    qsizetype i = -1;
    for (qsizetype k = 0; k < Files.size() && i < 0; ++k)
        if (IsSameFile(Files[k], Name))
            i = k;
    if (i < 0)
        return false;
    for (; i > 0; --i)
        Files.swapItemsAt(i, i - 1);
    return true;
}

void PutLastFile(QStringList& Files, const QString& Name)
{
    // Room is made before the lookup, even for a known name. With A, B, C, D, putting B drops D
    // and gives B, A, C; putting D drops it and inserts it again in front.
    while (Files.size() > MaxLastFiles - 1)
        Files.removeLast();
    if (!MoveLastFileUp(Files, Name))
        Files.insert(0, Name);
}
