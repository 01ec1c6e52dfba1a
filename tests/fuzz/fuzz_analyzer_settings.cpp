// The analyzer's settings section "Globals6351" and its command-line
// switches: any file's bytes through the INI reader into the section's
// record, and the same text's lines as arguments.
//
// Properties: at most MaxCells cells, set masks within the three heating
// places, the solid material and the box port in their ranges, every number
// finite; store, load, store gives the same file again. A switch is set
// exactly when one argument is its text in any case.
// fuzz-libs: app_core
#include "tests/fuzz/FuzzSupport.h"

#include "app/core/KQ6350Globals.h"
#include "platform/IniFile.h"

#include <cmath>

namespace {

const QString Section = QStringLiteral("Globals6351");

void Check(const TGlobals6351Record& r, const QString& Where)
{
    FUZZ_CHECK(r.Cells.size() <= size_t(TGlobals6351Record::MaxCells), Where);
    FUZZ_CHECK((r.HeatSourceConnected.Bits() & ~7u) == 0 && (r.HeatSourceActive.Bits() & ~7u) == 0, Where);
    FUZZ_CHECK(r.SolidMaterial >= 0 && r.SolidMaterial <= 3, Where);
    FUZZ_CHECK(r.BoxPort > 0 && r.BoxPort <= 65535, Where);
    bool finite = std::isfinite(r.RefACVoltage) && std::isfinite(r.RefFrequency) &&
                  std::isfinite(r.MaxLiquidTemperature) && std::isfinite(r.MaxSolidTemperature) &&
                  std::isfinite(r.SolidPlateDistance);
    for (double t : r.RefTemperature)
        finite = finite && std::isfinite(t);
    for (const TCellInfo& c : r.Cells)
        finite = finite && std::isfinite(c.C_Air) && std::isfinite(c.Temperature);
    FUZZ_CHECK(finite, Where + QStringLiteral(": a number is not finite"));
}

TGlobals6351Record Defaults()
{
    TGlobals6351Record r;
    r.RefTemperature = {75.4, 90.0, 100.0, 0};
    r.Cells.resize(2);
    r.BoxAddress = QStringLiteral("192.168.6.51");
    return r;
}

QString Stored(const TGlobals6351Record& r)
{
    TIniFile ini;
    WriteGlobals6351(ini, Section, r);
    return ini.Text();
}

TGlobals6351Record Loaded(const QString& Text)
{
    TIniFile ini;
    ini.SetText(Text);
    TGlobals6351Record r = Defaults();
    ReadGlobals6351(ini, Section, QString(), r);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 65536)
        return 0;
    const QString text = TIniFile::DecodeBytes(QByteArray(reinterpret_cast<const char*>(Data), qsizetype(Size)));
    const TGlobals6351Record r = Loaded(text);
    Check(r, QStringLiteral("load"));
    const QString first = Stored(r);
    const TGlobals6351Record r2 = Loaded(first);
    Check(r2, QStringLiteral("second load"));
    const QString second = Stored(r2);
    FUZZ_CHECK(second == Stored(Loaded(second)), QStringLiteral("store, load, store changed the file"));

    const QStringList args = text.split(QLatin1Char('\n'));
    const TAnalyzerSwitches sw = ReadAnalyzerSwitches(args);
    auto has = [&args](const char* s) {
        for (const QString& a : args)
            if (a.compare(QLatin1String(s), Qt::CaseInsensitive) == 0 || a.toUpper() == QLatin1String(s))
                return true;
        return false;
    };
    FUZZ_CHECK(sw.Sim6351 == has("/SIM6351") && sw.Dbg6351 == has("/DBG6351") && sw.Sim6350 == has("/SIM6350") &&
                   sw.SimMetrel == has("/SIMMETREL") && sw.DbgMetrel == has("/DBGMETREL"),
               QStringLiteral("switches"));
    return 0;
}
