/*
 * Parses INI text into sections of ordered entries, serves typed reads and writes on them, and
 * turns them back into bytes for the disk. Load and SetText fill FSections; FSectionIndex and the
 * Index of each section map case-folded names to vector positions, so they must be rebuilt after
 * an element is erased. Writes change memory and set FModified; UpdateFile then stores the
 * contents by way of SaveAs, EncodeText and WriteFileAtomic. It refuses when Load met an existing
 * file that it could not read.
 */
#include "platform/IniFile.h"

#include "platform/Win1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Names and keys are folded here for both storing and looking up, which makes the lookup
// case-insensitive while the entries keep their original spelling.
QString Fold(const QString& s) { return s.toCaseFolded(); }

}  // namespace

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) { Load(); }

// False means that the object is empty. A missing file is not marked unreadable, so a later
// UpdateFile may create it.
bool TIniFile::Load()
{
    FSections.clear();
    FSectionIndex.clear();
    FModified = false;
    FUnreadable = false;
    // A file that is there but cannot be read is remembered as such: storing
    // our few keys over it would lose everything else it holds.
    const auto fail = [this] {
        FUnreadable = !FFileName.isEmpty() && QFileInfo::exists(FFileName);
        return false;
    };
    QFile f(FFileName);
    if (FFileName.isEmpty() || !f.open(QIODevice::ReadOnly))
        return fail();
    // A file beyond the limit is damaged: it is not read into memory.
    if (f.size() > MaxIniFileSize)
        return fail();
    // The files are 8-bit; UTF-8 is read as such, anything else as Latin-1
    // (which keeps every byte).
    QByteArray data;
    data.reserve(qsizetype(f.size()));
    // The size check above does not bound a file that grows or reports a wrong size, so the limit
    // is applied again while reading. A read error looks like the end of the data to
    // ReadAllBounded; only f.error() tells them apart.
    if (!ReadAllBounded(f, MaxIniFileSize, data) || f.error() != QFileDevice::NoError)
        return fail();
    TIniEncoding enc = TIniEncoding::Win1252;
    const QString text = DecodeBytes(data, &enc);
    SetText(text);
    FEncoding = enc;
    // SetText has just set the flag, but contents that come straight from the file need no saving.
    FModified = false;
    return true;
}

// Reads to the end in chunks of 64 KiB. Exactly Max bytes are accepted; on False, Out already
// holds more than Max, by one chunk at most. True can also follow a read error, so the caller has
// to check the device.
bool ReadAllBounded(QIODevice& f, qint64 Max, QByteArray& Out)
{
    for (;;) {
        const QByteArray chunk = f.read(64 * 1024);
        if (chunk.isEmpty())
            return true;
        Out += chunk;
        if (Out.size() > Max)
            return false;
    }
}

// The byte-order mark alone decides the encoding: without one the data is decoded as the 8-bit
// code page, even if its bytes would form valid UTF-8. The mark is cut off so that it does not end
// up in front of the first section header.
QString TIniFile::DecodeBytes(const QByteArray& data, TIniEncoding* e)
{
    TIniEncoding enc = TIniEncoding::Win1252;
    qsizetype skip = 0;
    if (data.startsWith("\xEF\xBB\xBF")) {
        enc = TIniEncoding::Utf8;
        skip = 3;
    } else if (data.startsWith("\xFF\xFE")) {
        enc = TIniEncoding::Utf16LE;
        skip = 2;
    } else if (data.startsWith("\xFE\xFF")) {
        enc = TIniEncoding::Utf16BE;
        skip = 2;
    }
    if (e)
        *e = enc;
    const QByteArrayView body = QByteArrayView(data).sliced(skip);
    switch (enc) {
    case TIniEncoding::Win1252:
        return Win1252Decode(data);
    case TIniEncoding::Utf8: {
        QStringDecoder d(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        return d.decode(body);
    }
    case TIniEncoding::Utf16LE: {
        QStringDecoder d(QStringConverter::Utf16LE, QStringConverter::Flag::Stateless);
        return d.decode(body);
    }
    case TIniEncoding::Utf16BE: {
        QStringDecoder d(QStringConverter::Utf16BE, QStringConverter::Flag::Stateless);
        return d.decode(body);
    }
    }
    return QString();
}

QByteArray TIniFile::EncodeText(const QString& text, TIniEncoding e)
{
    // The encoder writes no mark for an empty text; a file emptied of every
    // section keeps its mark all the same, and with it its encoding.
    if (text.isEmpty()) {
        switch (e) {
        case TIniEncoding::Win1252:
            return QByteArray();
        case TIniEncoding::Utf8:
            return QByteArray("\xEF\xBB\xBF");
        case TIniEncoding::Utf16LE:
            return QByteArray("\xFF\xFE");
        case TIniEncoding::Utf16BE:
            return QByteArray("\xFE\xFF");
        }
    }
    switch (e) {
    case TIniEncoding::Win1252:
        return Win1252Encode(text);
    case TIniEncoding::Utf8: {
        QStringEncoder enc(QStringConverter::Utf8, QStringConverter::Flag::WriteBom);
        return enc.encode(text);
    }
    case TIniEncoding::Utf16LE: {
        QStringEncoder enc(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        return enc.encode(text);
    }
    case TIniEncoding::Utf16BE: {
        QStringEncoder enc(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
        return enc.encode(text);
    }
    }
    return QByteArray();
}

// Replaces all sections but keeps FEncoding, so a later save still uses the encoding of the loaded
// file. Blank lines are dropped; Text writes one after each section.
void TIniFile::SetText(const QString& text)
{
    FUnreadable = false;  // the caller replaces the contents on purpose
    FSections.clear();
    FSectionIndex.clear();
    Section* current = nullptr;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString t = line.trimmed();
        if (t.isEmpty())
            continue;
        if (t.startsWith(QLatin1Char('['))) {
            const int close = t.indexOf(QLatin1Char(']'));
            // The current section stays in force, so the lines after a damaged header go to the
            // section before it.
            if (close < 0)
                continue;  // damaged header: skipped
            const QString name = t.mid(1, close - 1).trimmed();
            // A section that occurs twice is merged into its first occurrence.
            current = FindSection(name);
            if (!current)
                current = &AddSection(name);
            continue;
        }
        if (!current)
            continue;  // text before the first section
        if (t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) {
            // A comment keeps the whole line, indentation included, as its value and has no key,
            // so it stays in place but cannot be looked up.
            current->Entries.push_back(Entry{QString(), line, true});
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // Only the first equals sign separates: "A=b=c" gives key "A" and value "b=c". A line "=x"
        // ends here, while " =x" passes and is dropped by the empty-key test below.
        if (eq <= 0)
            continue;  // a line without a key: skipped
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty())
            continue;
        // The key is trimmed but the value is not: "A = b" is stored as " b". For a repeated key
        // the last value wins, at the place of the first.
        SetValue(*current, key, line.mid(eq + 1));
    }
    FModified = true;
}

QString TIniFile::Text() const
{
    QString out;
    for (const auto& sp : FSections) {
        const Section& s = *sp;
        out += QLatin1Char('[') + s.Name + QStringLiteral("]\r\n");
        for (const Entry& e : s.Entries) {
            if (e.IsComment)
                out += e.Value;
            else
                out += e.Key + QLatin1Char('=') + e.Value;
            out += QStringLiteral("\r\n");
        }
        out += QStringLiteral("\r\n");
    }
    return out;
}

bool TIniFile::SaveAs(const QString& fileName) const
{
    const QString text = Text();
    TIniEncoding e = FEncoding;
    // A text that the code page cannot hold (Greek letters, say) would lose
    // characters: such a file is written as UTF-8 with its mark instead.
    if (e == TIniEncoding::Win1252) {
        // The byte is not used; the call only tests whether the character can be represented.
        // FEncoding is left alone, so each save decides anew, and a file returns to 8-bit once
        // such characters are gone.
        uint8_t b;
        for (const QChar c : text)
            if (!UnicodeToWin1252(c.unicode(), b)) {
                e = TIniEncoding::Utf8;
                break;
            }
    }
    return WriteFileAtomic(fileName, EncodeText(text, e));
}

// Writes even if nothing was modified. After a failed save FModified stays set, so the caller can
// try again.
bool TIniFile::UpdateFile()
{
    if (FFileName.isEmpty() || FUnreadable)
        return false;
    if (!SaveAs(FFileName))
        return false;
    FModified = false;
    return true;
}

// Needed after an erase, since the positions of all later entries move down by one.
void TIniFile::Section::Reindex()
{
    Index.clear();
    for (size_t i = 0; i < Entries.size(); ++i)
        if (!Entries[i].IsComment)
            Index.insert(Fold(Entries[i].Key), i);
}

TIniFile::Section* TIniFile::FindSection(const QString& name)
{
    const auto it = FSectionIndex.constFind(Fold(name));
    return it == FSectionIndex.constEnd() ? nullptr : FSections[*it].get();
}

const TIniFile::Section* TIniFile::FindSection(const QString& name) const
{
    // The other overload changes nothing, so the cast merely saves a second copy of the lookup.
    return const_cast<TIniFile*>(this)->FindSection(name);
}

// The name must not exist yet, or the index would lead to the new section and hide the old one.
// Sections are held by pointer, so references to them stay valid when the vector grows.
TIniFile::Section& TIniFile::AddSection(const QString& name)
{
    FSections.push_back(std::make_unique<Section>());
    FSections.back()->Name = name;
    FSectionIndex.insert(Fold(name), FSections.size() - 1);
    return *FSections.back();
}

void TIniFile::ReindexSections()
{
    FSectionIndex.clear();
    for (size_t i = 0; i < FSections.size(); ++i)
        FSectionIndex.insert(Fold(FSections[i]->Name), i);
}

// An existing key keeps its spelling and position and only changes its value. FModified is left to
// the caller.
void TIniFile::SetValue(Section& s, const QString& key, const QString& value)
{
    const QString folded = Fold(key);
    const auto it = s.Index.constFind(folded);
    if (it != s.Index.constEnd()) {
        s.Entries[*it].Value = value;
        return;
    }
    s.Entries.push_back(Entry{key, value, false});
    s.Index.insert(folded, s.Entries.size() - 1);
}

const TIniFile::Entry* TIniFile::FindEntry(const QString& section, const QString& key) const
{
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    const auto it = s->Index.constFind(Fold(key));
    return it == s->Index.constEnd() ? nullptr : &s->Entries[*it];
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const Entry* e = FindEntry(section, key);
    return e ? e->Value : def;
}

// Trims the value and removes one pair of equal quotes: "'a b'" in single quotes gives a b, while
// a lone quote stays. The default goes through the same steps.
QString TIniFile::ReadProfileString(const QString& section, const QString& key, const QString& def) const
{
    const Entry* e = FindEntry(section, key);
    QString v = (e ? e->Value : def).trimmed();
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

// Accepts decimal and, after "$" or "0x", hexadecimal: "$1F" gives 31. Text that is malformed or
// beyond the int range gives the default, so "$FFFFFFFF" does not become -1.
int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    const Entry* e = FindEntry(section, key);
    if (!e)
        return def;
    QString t = e->Value.trimmed();
    bool ok = false;
    int v;
    if (t.startsWith(QLatin1Char('$')))
        v = t.mid(1).toInt(&ok, 16);
    else if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toInt(&ok, 16);
    else
        v = t.toInt(&ok, 10);
    return ok ? v : def;
}

// Decimal only; unlike ReadInteger it takes no hexadecimal prefix.
int64_t TIniFile::ReadInt64(const QString& section, const QString& key, int64_t def) const
{
    const Entry* e = FindEntry(section, key);
    if (!e)
        return def;
    bool ok = false;
    const qlonglong v = e->Value.trimmed().toLongLong(&ok, 10);
    return ok ? v : def;
}

double TIniFile::ReadFloat(const QString& section, const QString& key, double def) const
{
    const Entry* e = FindEntry(section, key);
    if (!e)
        return def;
    double v;
    return IniStrToFloat(e->Value, v) ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    // Any number but 0 counts as true. A word such as "true" is no integer and gives the default.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

// Creates the section and the key when they are missing. FModified is set even if the value stays
// the same.
void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    FModified = true;
    Section* s = FindSection(section);
    if (!s)
        s = &AddSection(section);
    SetValue(*s, key, value);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteInt64(const QString& section, const QString& key, int64_t value)
{
    WriteString(section, key, QString::number(qlonglong(value)));
}

void TIniFile::WriteFloat(const QString& section, const QString& key, double value)
{
    WriteString(section, key, FloatToIniStr(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString& section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    return FindEntry(section, key) != nullptr;
}

QStringList TIniFile::ReadSections() const
{
    QStringList out;
    for (const auto& s : FSections)
        out << s->Name;
    return out;
}

QStringList TIniFile::ReadSection(const QString& section) const
{
    QStringList out;
    if (const Section* s = FindSection(section))
        for (const Entry& e : s->Entries)
            if (!e.IsComment)
                out << e.Key;
    return out;
}

QStringList TIniFile::ReadSectionValues(const QString& section) const
{
    QStringList out;
    if (const Section* s = FindSection(section))
        for (const Entry& e : s->Entries)
            if (!e.IsComment)
                out << e.Key + QLatin1Char('=') + e.Value;
    return out;
}

// An unknown section leaves FModified as it was. A found one goes together with its comments.
void TIniFile::EraseSection(const QString& section)
{
    const auto it = FSectionIndex.constFind(Fold(section));
    if (it == FSectionIndex.constEnd())
        return;
    FSections.erase(FSections.begin() + qsizetype(*it));
    // Without this the later sections would be found one position too far.
    ReindexSections();
    FModified = true;
}

void TIniFile::DeleteKey(const QString& section, const QString& key)
{
    Section* s = FindSection(section);
    if (!s)
        return;
    const auto it = s->Index.constFind(Fold(key));
    if (it == s->Index.constEnd())
        return;
    s->Entries.erase(s->Entries.begin() + qsizetype(*it));
    s->Reindex();
    FModified = true;
}

// Emptying on purpose also lifts the block on an unreadable file, so the next UpdateFile may
// overwrite it. The encoding is kept.
void TIniFile::Clear()
{
    FUnreadable = false;
    FSections.clear();
    FSectionIndex.clear();
    FModified = true;
}

// Writes up to 15 significant digits, so a double that needs more does not come back bit for bit.
// The decimal point is taken from the numeric C locale, which must be "C" for IniStrToFloat to
// read the text again.
QString TIniFile::FloatToIniStr(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", value);
    QString s = QString::fromLatin1(buf);
    // "%G" writes E+05; the original toolkit writes E5 / E-5.
    const int e = s.indexOf(QLatin1Char('E'));
    if (e >= 0) {
        QString mant = s.left(e);
        QString exp = s.mid(e + 1);
        QString sign;
        if (exp.startsWith(QLatin1Char('+')))
            exp = exp.mid(1);
        else if (exp.startsWith(QLatin1Char('-'))) {
            sign = QStringLiteral("-");
            exp = exp.mid(1);
        }
        // At least one digit is left: "1.5E-07" becomes "1.5E-7" and "1E+20" becomes "1E20".
        while (exp.size() > 1 && exp.startsWith(QLatin1Char('0')))
            exp = exp.mid(1);
        s = mant + QLatin1Char('E') + sign + exp;
    }
    return s;
}

// Surrounding blanks are ignored. On False the value is left untouched, so ReadFloat can fall back
// to its default.
bool TIniFile::IniStrToFloat(const QString& text, double& value)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    if (t.compare(QStringLiteral("NAN"), Qt::CaseInsensitive) == 0) {
        value = std::nan("");
        return true;
    }
    if (t.compare(QStringLiteral("INF"), Qt::CaseInsensitive) == 0) {
        value = HUGE_VAL;
        return true;
    }
    if (t.compare(QStringLiteral("-INF"), Qt::CaseInsensitive) == 0) {
        value = -HUGE_VAL;
        return true;
    }
    bool ok = false;
    const double v = t.toDouble(&ok);  // QString::toDouble is locale-independent ("." only)
    if (ok) {
        value = v;
        return true;
    }
    // The largest double written with 15 digits rounds up beyond the range
    // ("1.79769313486232E308"): such a text is the largest double. A text
    // that overflows further stays unreadable.
    const QByteArray a = t.toLatin1();
    const char* first = a.constData();
    const char* last = first + a.size();
    bool negative = false;
    // from_chars accepts no plus sign, so the sign is taken off by hand. The test after it then
    // keeps out a second sign and the words for infinity and NaN, which from_chars would accept.
    if (first != last && (*first == '-' || *first == '+')) {
        negative = *first == '-';
        ++first;
    }
    if (first == last || !(std::isdigit(uchar(*first)) || *first == '.'))
        return false;
    long double lv = 0;
    const auto r = std::from_chars(first, last, lv);
    // Characters left over after the number make the whole text unreadable.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(lv))
        return false;
    constexpr long double kRoundedMax = 1.79769313486232e308L;
    // Only the narrow gap between DBL_MAX and its 15-digit rounding is mapped to the largest
    // double; "1.8E308" lies above it and is refused.
    if (lv <= DBL_MAX || lv > kRoundedMax)
        return false;
    value = negative ? -DBL_MAX : DBL_MAX;
    return true;
}

// The temporary file lies beside its target, because a rename can replace a file only within one
// file system. The name is fixed per target, so writes to the same file must not overlap.
QString AtomicTempFileName(const QString& fileName)
{
    return fileName + QStringLiteral(".~tmp");
}

// Writes everything to the temporary file and then renames it over the target, so a reader sees
// either the old contents or the new. On failure the target keeps its old contents and the
// temporary file is removed.
bool WriteFileAtomic(const QString& fileName, const QByteArray& data)
{
    const QString temp = AtomicTempFileName(fileName);
    const QByteArray tempPath = QFile::encodeName(temp);
    // A fixed name: a temporary file that an interrupted write left is
    // truncated here and gone after the rename.
    const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    const char* p = data.constData();
    qsizetype left = data.size();
    // One write may take fewer bytes than asked for, so the loop goes on from where it stopped; a
    // call interrupted by a signal is repeated.
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (ok && ::fsync(fd) != 0)
        ok = false;
    // The descriptor is closed on failure too, and an error reported only at closing still
    // prevents the rename.
    if (::close(fd) != 0)
        ok = false;
    // Keep the permissions of the file that is replaced.
    if (ok && QFileInfo::exists(fileName))
        QFile::setPermissions(temp, QFile::permissions(fileName));
    if (ok && ::rename(tempPath.constData(), QFile::encodeName(fileName).constData()) != 0)
        ok = false;
    if (!ok)
        ::unlink(tempPath.constData());
    return ok;
}
