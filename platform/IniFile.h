#pragma once
// INI files of the program: order-preserving, case-insensitive sections and
// keys, whole-file read and write. Reads accept CR LF and LF; writes use CR LF.
// A store writes a new file beside the old one and renames it over it, so a
// failed store never damages the old file.
//
// Encoding: a file that begins with a UTF-16 (LE or BE) or UTF-8 byte-order
// mark is read in that encoding; any other file is read as Windows-1252 (the
// system code page), whether or not its bytes would also be valid UTF-8. A
// file is written back in the encoding it was read in, mark included; a new
// file is written in Windows-1252. A text that Windows-1252 cannot hold is
// written as UTF-8 with its mark rather than losing characters.
//
// Sections and keys are found through an index of their case-folded names,
// so loading and looking up take time linear in the size of the file.
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

enum class TIniEncoding { Win1252, Utf8, Utf16LE, Utf16BE };

// Largest file TIniFile::Load reads; a larger one is taken as damaged.
constexpr qint64 MaxIniFileSize = 64 * 1024 * 1024;

class QIODevice;
// Reads what is left of an open device into Out, in chunks (a buffer of the
// bound itself would be allocated, and cleared, on every read). False when
// it holds more than Max bytes or the read fails; Out is then unspecified.
bool ReadAllBounded(QIODevice& f, qint64 Max, QByteArray& Out);

class TIniFile {
public:
    TIniFile() = default;
    // Loads the file when it exists (a missing or unreadable file gives an empty ini).
    explicit TIniFile(const QString& fileName);

    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& fileName) { FFileName = fileName; }
    // Re-reads FileName; false (and empty) when it cannot be read or is larger
    // than MaxIniFileSize.
    bool Load();
    // Writes FileName; false (old file intact) on failure, and when the file
    // was there but could not be read (until SetText or Clear replace it).
    bool UpdateFile();
    bool Unreadable() const { return FUnreadable; }
    bool SaveAs(const QString& fileName) const;
    bool Modified() const { return FModified; }

    // The encoding the file was read in (Win1252 for a new file), and the one
    // UpdateFile and SaveAs write.
    TIniEncoding Encoding() const { return FEncoding; }
    void SetEncoding(TIniEncoding e) { FEncoding = e; }
    // Text <-> file bytes in an encoding (the mark of a Unicode encoding included).
    static QByteArray EncodeText(const QString& text, TIniEncoding e);
    static QString DecodeBytes(const QByteArray& data, TIniEncoding* e = nullptr);

    // Text form (CR LF between lines).
    void SetText(const QString& text);
    QString Text() const;

    // Plain value as written after '='.
    QString ReadString(const QString& section, const QString& key, const QString& def = QString()) const;
    // The operating system's profile read: one pair of matching enclosing quotes
    // (single or double) is stripped and surrounding blanks are trimmed.
    QString ReadProfileString(const QString& section, const QString& key, const QString& def = QString()) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    int64_t ReadInt64(const QString& section, const QString& key, int64_t def) const;
    double ReadFloat(const QString& section, const QString& key, double def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteInt64(const QString& section, const QString& key, int64_t value);
    void WriteFloat(const QString& section, const QString& key, double value);  // 15 significant digits
    void WriteBool(const QString& section, const QString& key, bool value);     // "1" / "0"

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QStringList ReadSections() const;
    QStringList ReadSection(const QString& section) const;        // keys in file order
    QStringList ReadSectionValues(const QString& section) const;  // "key=value" lines
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);
    void Clear();

    // Float text as the files hold it: "." separator, up to 15 significant digits.
    // A text that lies beyond the largest double only through that rounding
    // ("1.79769313486232E308") reads as the largest double, with its sign.
    static QString FloatToIniStr(double value);
    static bool IniStrToFloat(const QString& text, double& value);

private:
    struct Entry { QString Key; QString Value; bool IsComment = false; };
    struct Section {
        QString Name;
        std::vector<Entry> Entries;
        QHash<QString, size_t> Index;  // case-folded key -> position in Entries
        void Reindex();
    };
    Section* FindSection(const QString& name);
    const Section* FindSection(const QString& name) const;
    Section& AddSection(const QString& name);
    void ReindexSections();
    const Entry* FindEntry(const QString& section, const QString& key) const;
    static void SetValue(Section& s, const QString& key, const QString& value);

    QString FFileName;
    std::vector<std::unique_ptr<Section>> FSections;
    QHash<QString, size_t> FSectionIndex;  // case-folded name -> position in FSections
    TIniEncoding FEncoding = TIniEncoding::Win1252;
    bool FModified = false;
    bool FUnreadable = false;
};

// Writes data to fileName through a temporary file in the same folder
// (AtomicTempFileName) that is flushed to disk and renamed over the old file;
// the old file is untouched when anything fails. A temporary file that an
// interrupted write left behind is replaced.
bool WriteFileAtomic(const QString& fileName, const QByteArray& data);
QString AtomicTempFileName(const QString& fileName);
