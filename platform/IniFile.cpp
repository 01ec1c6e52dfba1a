#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <cstdio>

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) { Load(); }

bool TIniFile::Load()
{
    FSections.clear();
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
    for (;;) {
        const QByteArray chunk = f.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        data += chunk;
        if (data.size() > MaxIniFileSize)
            return fail();
    }
    if (f.error() != QFileDevice::NoError)
        return fail();
    QString text = QString::fromUtf8(data);
    if (text.contains(QChar::ReplacementCharacter))
        text = QString::fromLatin1(data);
    SetText(text);
    FModified = false;
    return true;
}

void TIniFile::SetText(const QString& text)
{
    FUnreadable = false;  // the caller replaces the contents on purpose
    FSections.clear();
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
            if (close < 0)
                continue;  // damaged header: skipped
            const QString name = t.mid(1, close - 1).trimmed();
            current = FindSection(name);
            if (!current) {
                FSections.push_back(Section{name, {}});
                current = &FSections.back();
            }
            continue;
        }
        if (!current)
            continue;  // text before the first section
        if (t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) {
            current->Entries.push_back(Entry{QString(), line, true});
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;  // a line without a key: skipped
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty())
            continue;
        const QString value = line.mid(eq + 1);
        bool replaced = false;
        for (Entry& e : current->Entries)
            if (!e.IsComment && e.Key.compare(key, Qt::CaseInsensitive) == 0) {
                e.Value = value;
                replaced = true;
                break;
            }
        if (!replaced)
            current->Entries.push_back(Entry{key, value, false});
    }
    FModified = true;
}

QString TIniFile::Text() const
{
    QString out;
    for (const Section& s : FSections) {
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
    return WriteFileAtomic(fileName, Text().toUtf8());
}

bool TIniFile::UpdateFile()
{
    if (FFileName.isEmpty() || FUnreadable)
        return false;
    if (!SaveAs(FFileName))
        return false;
    FModified = false;
    return true;
}

TIniFile::Section* TIniFile::FindSection(const QString& name)
{
    for (Section& s : FSections)
        if (s.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

const TIniFile::Section* TIniFile::FindSection(const QString& name) const
{
    return const_cast<TIniFile*>(this)->FindSection(name);
}

const TIniFile::Entry* TIniFile::FindEntry(const QString& section, const QString& key) const
{
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    for (const Entry& e : s->Entries)
        if (!e.IsComment && e.Key.compare(key, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const Entry* e = FindEntry(section, key);
    return e ? e->Value : def;
}

QString TIniFile::ReadProfileString(const QString& section, const QString& key, const QString& def) const
{
    const Entry* e = FindEntry(section, key);
    QString v = (e ? e->Value : def).trimmed();
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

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
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    FModified = true;
    Section* s = FindSection(section);
    if (!s) {
        FSections.push_back(Section{section, {}});
        s = &FSections.back();
    }
    for (Entry& e : s->Entries)
        if (!e.IsComment && e.Key.compare(key, Qt::CaseInsensitive) == 0) {
            e.Value = value;
            return;
        }
    s->Entries.push_back(Entry{key, value, false});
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
    for (const Section& s : FSections)
        out << s.Name;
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

void TIniFile::EraseSection(const QString& section)
{
    for (auto it = FSections.begin(); it != FSections.end(); ++it)
        if (it->Name.compare(section, Qt::CaseInsensitive) == 0) {
            FSections.erase(it);
            FModified = true;
            return;
        }
}

void TIniFile::DeleteKey(const QString& section, const QString& key)
{
    Section* s = FindSection(section);
    if (!s)
        return;
    for (auto it = s->Entries.begin(); it != s->Entries.end(); ++it)
        if (!it->IsComment && it->Key.compare(key, Qt::CaseInsensitive) == 0) {
            s->Entries.erase(it);
            FModified = true;
            return;
        }
}

void TIniFile::Clear()
{
    FUnreadable = false;
    FSections.clear();
    FModified = true;
}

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
        while (exp.size() > 1 && exp.startsWith(QLatin1Char('0')))
            exp = exp.mid(1);
        s = mant + QLatin1Char('E') + sign + exp;
    }
    return s;
}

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
    if (!ok)
        return false;
    value = v;
    return true;
}

bool WriteFileAtomic(const QString& fileName, const QByteArray& data)
{
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}
