// INI text files (settings files and their companions, language files): the
// file's bytes through the encoding detection, the reader and every read
// function, and back.
//
// Properties: load, store, load gives the same sections, keys and values,
// and the second store the same bytes as the first; number reads give what
// their writers write back (15 digits for floats, NAN and INF kept); the
// index finds every key the section lists.
// fuzz-libs: platform
#include "tests/fuzz/FuzzSupport.h"

#include "platform/IniFile.h"

#include <cmath>

namespace {

struct TValues {
    QStringList Sections;
    QList<QStringList> Keys;
    QList<QStringList> Values;
    bool operator==(const TValues&) const = default;
};

TValues ValuesOf(const TIniFile& Ini)
{
    TValues v;
    v.Sections = Ini.ReadSections();
    for (const QString& s : v.Sections) {
        const QStringList keys = Ini.ReadSection(s);
        QStringList values;
        for (const QString& k : keys) {
            FUZZ_CHECK(Ini.ValueExists(s, k), QStringLiteral("[%1] %2 listed but not found").arg(FuzzQuote(s), FuzzQuote(k)));
            values << Ini.ReadString(s, k, QStringLiteral("\x01missing"));
        }
        v.Keys << keys;
        v.Values << values;
    }
    return v;
}

bool SameFloat(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::fabs(a - b) <= std::fabs(a) * 1e-14;
}

void Numbers(TIniFile& Ini, const TValues& V)
{
    int checked = 0;
    for (qsizetype i = 0; i < V.Sections.size() && checked < 64; ++i) {
        const QString& s = V.Sections[i];
        for (const QString& k : V.Keys[i]) {
            if (++checked > 64)
                break;
            (void)Ini.ReadProfileString(s, k);
            (void)Ini.ReadBool(s, k, true);
            const int n = Ini.ReadInteger(s, k, 0x5EED);
            const int64_t n64 = Ini.ReadInt64(s, k, 0x5EED);
            double f = 0;
            const bool isFloat = TIniFile::IniStrToFloat(Ini.ReadString(s, k), f);
            FUZZ_CHECK(!isFloat || Ini.ReadFloat(s, k, 0.5) == f || std::isnan(f), FuzzQuote(Ini.ReadString(s, k)));
            if (isFloat) {
                double back = 0;
                const QString written = TIniFile::FloatToIniStr(f);
                FUZZ_CHECK(TIniFile::IniStrToFloat(written, back) && SameFloat(f, back),
                           QStringLiteral("%1 -> %2").arg(FuzzQuote(Ini.ReadString(s, k)), FuzzQuote(written)));
            }
            // Written back, each number reads as it was.
            TIniFile w;
            w.WriteInteger(s, k, n);
            FUZZ_CHECK(w.ReadInteger(s, k, ~n) == n, QString::number(n));
            w.WriteInt64(s, k, n64);
            FUZZ_CHECK(w.ReadInt64(s, k, ~n64) == n64, QString::number(n64));
            if (isFloat) {
                w.WriteFloat(s, k, f);
                FUZZ_CHECK(SameFloat(f, w.ReadFloat(s, k, 0.5)), w.ReadString(s, k));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(Data), qsizetype(Size));
    TIniEncoding enc = TIniEncoding::Win1252;
    TIniFile first;
    first.SetText(TIniFile::DecodeBytes(bytes, &enc));
    const TValues v1 = ValuesOf(first);

    // Stored in the encoding it was read in and loaded again.
    const QByteArray stored = TIniFile::EncodeText(first.Text(), enc);
    TIniEncoding enc2 = TIniEncoding::Win1252;
    TIniFile second;
    second.SetText(TIniFile::DecodeBytes(stored, &enc2));
    FUZZ_CHECK(enc2 == enc, QStringLiteral("encoding %1 came back as %2").arg(int(enc)).arg(int(enc2)));
    const TValues v2 = ValuesOf(second);
    FUZZ_CHECK(v1 == v2, QStringLiteral("values changed by a store: %1 sections, then %2")
                             .arg(v1.Sections.size()).arg(v2.Sections.size()));
    FUZZ_CHECK(TIniFile::EncodeText(second.Text(), enc2) == stored, QStringLiteral("second store differs"));

    Numbers(first, v1);
    // Deleting what was read leaves nothing behind.
    for (const QString& s : v1.Sections)
        first.EraseSection(s);
    FUZZ_CHECK(first.ReadSections().isEmpty(), first.ReadSections().join(QLatin1Char('|')));
    return 0;
}
