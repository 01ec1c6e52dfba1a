// Range models of the current inputs from a settings or calibration file:
// the input is the file.
//
// Properties: a load never grows the tables and leaves every selection and
// the largest passive shunt inside them; the range search on any current
// stays inside the tables; the file written back loads to the same tables.
// fuzz-libs: engine links core platform
#include "tests/fuzz/FuzzSupport.h"

#include "engine/KQRanges.h"
#include "platform/IniFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

namespace {

QTemporaryDir* gDir = nullptr;

void Put(const QString& name, const QByteArray& data)
{
    QFile f(gDir->filePath(name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

void CheckInside(const TCurrentSensor& s)
{
    FUZZ_CHECK(!s.Shunts.empty() && s.Shunts.size() <= 5, QString::number(s.Shunts.size()));
    FUZZ_CHECK(s.Gains.size() == 4, QString::number(s.Gains.size()));
    FUZZ_CHECK(s.ShuntIdx() >= 0 && s.ShuntIdx() <= s.LastShunt(), QString::number(s.ShuntIdx()));
    FUZZ_CHECK(s.GainIdx() >= 0 && s.GainIdx() <= s.LastGain(), QString::number(s.GainIdx()));
    FUZZ_CHECK(s.HighestPassiveShuntIdx() >= 0 && s.HighestPassiveShuntIdx() <= s.LastShunt(),
               QString::number(s.HighestPassiveShuntIdx()));
}

}  // namespace

void FuzzSetUp()
{
    gDir = new QTemporaryDir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 65536)
        return 0;
    Put(QStringLiteral("In.cfg"), QByteArray(reinterpret_cast<const char*>(Data), qsizetype(Size)));
    TCurrentSensor ref(QStringLiteral("Ref"), 3, 4), test(QStringLiteral("Tst"), 5, 4);
    FillDefaultRanges(ref, test, true);
    test.SetToHighestSensitivity();
    const TIniFile ini(gDir->filePath(QStringLiteral("In.cfg")));
    ref.LoadSettings(ini, QStringLiteral("RefSensor"));
    test.LoadSettings(ini, QStringLiteral("TestSensor"));
    CheckInside(ref);
    CheckInside(test);

    for (double current : {1e-9, 1e-6, 1e-3, 0.1, 1.0, 30.0}) {
        test.FindRange(current, current / std::sqrt(2.0));
        CheckInside(test);
        test.ADCFindRange(current * 1e6, current);
        CheckInside(test);
        test.CheckIfHigherGainPossible(current);
        CheckInside(test);
        test.CheckPower(current);
        CheckInside(test);
    }

    // Written back and read again: the same tables.
    TIniFile out;
    out.SetFileName(gDir->filePath(QStringLiteral("Out.cfg")));
    test.StoreSettings(out, QStringLiteral("TestSensor"));
    FUZZ_CHECK(out.UpdateFile(), QStringLiteral("write-back failed"));
    TCurrentSensor r2(QStringLiteral("Ref"), 3, 4), again(QStringLiteral("Tst"), 5, 4);
    FillDefaultRanges(r2, again, true);
    again.LoadSettings(out.FileName(), QStringLiteral("TestSensor"));
    FUZZ_CHECK(again.Shunts.size() == test.Shunts.size(), QString::number(again.Shunts.size()));
    for (size_t i = 0; i < test.Shunts.size(); ++i)
        FUZZ_CHECK(again.Shunts[i]->Name == test.Shunts[i]->Name, FuzzQuote(test.Shunts[i]->Name));
    FUZZ_CHECK(again.HighestPassiveShuntIdx() == test.HighestPassiveShuntIdx(),
               QString::number(again.HighestPassiveShuntIdx()));
    return 0;
}
