// The settings file of the global instrument state: any file's bytes through
// the INI reader into the settings record, and the record stored and loaded
// again.
//
// Properties: after a load every number is finite, the clamps hold
// (MinFrequency <= 30 Hz, MaxFrequency >= 1000 Hz, a language 0..254, the
// internal and booster tan delta 0) and every
// enumeration ordinal lies in its range; store, load, store gives the same
// file again once the load's own rules (255 becomes language 1) have applied;
// a file that holds no settings (KQHoldsSettings) loads as an empty one, and
// every stored file holds some. Soundness of a file's text
// (KQSettingsTextSound): every stored file is sound in each encoding it can be
// written in; a sound text is no longer sound with a control byte (NUL) at
// its end or its last line cut before its line end, and is again once the
// cut line is ended. A last line without its line end (KQSettingsTextUnended)
// is the text's only flaw: ended, it is sound; such a text is a hand edit
// beside itself as its backup (KQUnendedTextIsEdit), and a stored file cut
// anywhere (CRLF or LF) is one beside the whole file only when the cut leaves
// its last line whole; any text judged beside any other ends.
// fuzz-libs: engine
#include "tests/fuzz/FuzzSupport.h"

#include "engine/KQSettingsFile.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

void CheckRecord(const TKQSettings& s, const QString& Where)
{
    const double* numbers[] = {
        &s.Cn_Int, &s.Cn_Ext, &s.Cn_ExtCB, &s.ResetDACDeltaFreq, &s.Cn_IntTgD, &s.Cn_ExtTgD, &s.Cn_ExtCBTgD,
        &s.ACVoltStabRange, &s.RegCurrIPart, &s.RegCurrPPart, &s.RegVoltIPart, &s.RegVoltPPart,
        &s.RegVoltIndPPart, &s.ACVoltMinLimit, &s.ACCurrMinLimit, &s.MaxCBVoltage, &s.MaxCBCurrent,
        &s.MinFrequency, &s.MaxFrequency, &s.ACSourceFrequency, &s.ACVoltRiseSpeed, &s.SimPhi,
        &s.SimCapacitance, &s.SimInductance, &s.SimInterferenceFrequency, &s.SimInterferenceNPath,
        &s.SimInterferenceXPath, &s.MaxACVoltage, &s.ActMaxACVoltage, &s.Cnx, &s.ADCOfsCompensation,
        &s.CT_XRatioHgh, &s.CT_XRatioLow, &s.CT_NRatioHgh, &s.CT_NRatioLow, &s.HVCableResistor,
        &s.TestCableResistor, &s.UserMaxACVoltage, &s.NoSignalCnLevel, &s.NoSignalCxLevel,
        &s.MinMaxPhiRange, &s.ACSourceLevel, &s.MinDeltaFreq, &s.StrayY_Re, &s.StrayY_Im,
        &s.StrayTestVoltage, &s.MainFreq, &s.CalFrequency};
    for (const double* v : numbers)
        FUZZ_CHECK(std::isfinite(*v), Where + QStringLiteral(": number %1 is %2").arg(v - &s.Cn_Int).arg(*v));
    for (const double v : s.PkScale)
        FUZZ_CHECK(std::isfinite(v), Where + QStringLiteral(": scale %1").arg(v));
    FUZZ_CHECK(s.MinFrequency <= 30 && s.MaxFrequency >= 1000, Where);
    FUZZ_CHECK(s.Language >= 0 && s.Language <= KQLanguageNone, Where + QString::number(s.Language));
    const struct {
        int value, count;
    } ordinals[] = {{s.LimWindow, KQLimWindowCount},         {s.CapSwitch, KQCapSwitchCount},
                    {s.actConnection, KQConnectionCount},    {s.CCMeasuringMode, KQCCMeasuringModeCount},
                    {s.StartupMode, KQStartupModeCount},     {s.LinePrinterMode, KQLinePrinterModeCount},
                    {s.UserInterface, KQUserInterfaceCount}, {s.UserInputList, KQUserInputListCount},
                    {s.PrnComPort, KQRs232PortCount}};
    for (const auto& o : ordinals)
        FUZZ_CHECK(o.value >= 0 && o.value < o.count, Where + QStringLiteral(": ordinal %1 of %2").arg(o.value).arg(o.count));
}

// The file as a store writes it.
QString Stored(const TKQSettings& s)
{
    TIniFile ini;
    WriteKQSettings(ini, s, s.KQModelCFG);
    KQDropControlCharacters(ini);
    return ini.Text();
}

TKQSettings Loaded(const QString& Text)
{
    TIniFile ini;
    ini.SetText(Text);
    TKQSettings s;
    ReadKQSettings(ini, s);
    return s;
}

// The soundness rule on a text and the texts that almost pass it.
void CheckSoundness(const QString& Text)
{
    const bool sound = KQSettingsTextSound(Text);
    FUZZ_CHECK(!KQSettingsTextSound(Text + QChar(0)), QStringLiteral("a NUL at the end is sound"));
    FUZZ_CHECK(!KQSettingsTextSound(Text + QChar(0x1A)), QStringLiteral("a control byte at the end is sound"));
    if (!sound)
        return;
    FUZZ_CHECK(KQSettingsTextSound(Text + QStringLiteral("\xE9\x81=\x80\r\n")),
               QStringLiteral("a line of code-page letters is not sound"));
    // Cut before the line end of its last line that is not blank: not sound;
    // that line ended again: sound.
    qsizetype end = Text.size();
    while (end > 0 && Text.at(end - 1).isSpace())
        --end;
    if (end > 0) {
        const QString cut = Text.left(end);
        FUZZ_CHECK(!KQSettingsTextSound(cut), QStringLiteral("a text cut in its last line is sound"));
        FUZZ_CHECK(KQSettingsTextSound(cut + QStringLiteral("\r\n")) && KQSettingsTextSound(cut + QLatin1Char('\n')),
                   QStringLiteral("a text whose last line is ended again is not sound"));
    }
}

// The rule for a last line without its line end: on the text (beside
// itself and beside Other), and on cuts of the stored file Stored.
void CheckUnended(const QString& Text, const QString& Other, const QString& Stored)
{
    const bool unended = KQSettingsTextUnended(Text);
    FUZZ_CHECK(!(unended && KQSettingsTextSound(Text)), QStringLiteral("a text both sound and without its line end"));
    TIniFile other;
    other.SetText(Other);
    KQUnendedTextIsEdit(Text, other);
    if (unended) {
        FUZZ_CHECK(KQSettingsTextSound(Text + QStringLiteral("\r\n")),
                   QStringLiteral("a text without its last line end is not sound once it is ended"));
        TIniFile self;
        self.SetText(Text);
        FUZZ_CHECK(KQUnendedTextIsEdit(Text, self), QStringLiteral("a text is no hand edit beside itself"));
    }
    TIniFile backup;
    backup.SetText(Stored);
    qsizetype whole = Stored.size();
    while (whole > 0 && (Stored.at(whole - 1) == QLatin1Char('\n') || Stored.at(whole - 1) == QLatin1Char('\r')))
        --whole;
    const qsizetype lastLine = Stored.lastIndexOf(QLatin1Char('\n'), whole - 1) + 1;
    // A cut picked by the text, and cuts in the stored file's last line: in
    // its key, after its "=", in its value and at its end.
    const qsizetype value = Stored.indexOf(QLatin1Char('='), lastLine) + 1;
    const std::vector<qsizetype> cuts{qsizetype(qHash(Text) % size_t(whole + 1)), lastLine + 1, value,
                                      std::min(value + 1, whole), whole - 1, whole};
    for (const qsizetype p : cuts) {
        for (const bool lf : {false, true}) {
            QString cut = Stored.left(p);
            if (lf)
                cut.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            if (!KQSettingsTextUnended(cut))
                continue;
            FUZZ_CHECK(KQUnendedTextIsEdit(cut, backup) == (p == whole),
                       QStringLiteral("a stored file cut at %1 of %2 taken for %3")
                           .arg(p)
                           .arg(whole)
                           .arg(p == whole ? QStringLiteral("a cut") : QStringLiteral("an edit")));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 65536)
        return 0;
    TIniFile ini;
    const QString text = TIniFile::DecodeBytes(QByteArray(reinterpret_cast<const char*>(Data), qsizetype(Size)));
    ini.SetText(text);
    CheckSoundness(text);
    {
        // A store writes the file read (damage and all) without its control
        // characters: sound, and otherwise as it was.
        TIniFile kept;
        kept.SetText(text);
        const QString before = kept.Text();
        KQDropControlCharacters(kept);
        FUZZ_CHECK(KQSettingsTextSound(kept.Text()), QStringLiteral("a file as stored is not sound"));
        if (KQSettingsTextSound(before))
            FUZZ_CHECK(kept.Text() == before, QStringLiteral("a sound file changed on its way to the store"));
    }
    TKQSettings s;
    ReadKQSettings(ini, s);
    CheckRecord(s, QStringLiteral("load"));
    FUZZ_CHECK(s.Cn_IntTgD == 0 && s.Cn_ExtCBTgD == 0, QString::number(s.Cn_IntTgD));
    // A file that holds no settings loads as an empty one does.
    if (!KQHoldsSettings(ini))
        FUZZ_CHECK(Stored(s) == Stored(Loaded(QString())), QStringLiteral("a file without settings changed a value"));

    const QString first = Stored(s);
    {
        TIniFile stored;
        stored.SetText(first);
        FUZZ_CHECK(KQHoldsSettings(stored), QStringLiteral("a stored file holds no settings"));
        for (const TIniEncoding e : {TIniEncoding::Win1252, TIniEncoding::Utf8, TIniEncoding::Utf16LE,
                                     TIniEncoding::Utf16BE})
            FUZZ_CHECK(KQSettingsTextSound(TIniFile::DecodeBytes(TIniFile::EncodeText(first, e))),
                       QStringLiteral("a stored file is not sound in encoding %1").arg(int(e)));
    }
    CheckUnended(text, first, first);
    const TKQSettings s2 = Loaded(first);
    CheckRecord(s2, QStringLiteral("second load"));
    const QString second = Stored(s2);
    const QString third = Stored(Loaded(second));
    FUZZ_CHECK(second == third, QStringLiteral("store, load, store changed the file"));
    return 0;
}
