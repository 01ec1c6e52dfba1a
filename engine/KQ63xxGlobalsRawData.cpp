// "Save Raw Data" of the global instrument state.
#include "engine/KQ63xxGlobals.h"

#include "core/Format.h"
#include "core/KQDData.h"
#include "core/WinTools.h"
#include "engine/KQRawDataFiles.h"
#include "engine/KQSettingsFile.h"
#include "links/IF1394.h"
#include "platform/Dialogs.h"
#include "platform/InOutError.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Only the last suffix is replaced: "run.1.csv" becomes "run.1.cfg", the extra 1 in the
// subtraction taking off the dot. A name without a suffix just gets ".cfg" appended.
QString CompanionName(const QString& FileName)
{
    const QFileInfo fi(FileName);
    const QString ext = fi.suffix();
    return (ext.isEmpty() ? FileName : FileName.left(FileName.size() - ext.size() - 1)) + QStringLiteral(".cfg");
}

}  // namespace

// Asks for a file name, then writes by one of two routes. With IsETHDevice set, UIData writes the
// file itself and no .cfg is made; otherwise the device's raw buffer is dumped and a .cfg with the
// reference value and the range indices follows. The result is true only when everything on the
// chosen route was written; a cancelled dialog or blank name gives false without a message.
bool TKQGlobal::SaveRawData()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    TDialogRequest ask;
    ask.Kind = TDialogKind::SaveFile;
    ask.Caption = KQGlobalTexts().SSaveRawData;
    ask.Filter = QStringLiteral("*.csv");
    ask.Value = UniqueFileName(QDir::current().filePath(QStringLiteral("RawData.csv")));
    ask.DefaultResult = mrCancel;
    const TDialogAnswer answer = DialogService().Ask(ask);
    if (answer.Result != mrOk || answer.Value.trimmed().isEmpty())
        return false;
    QString name = answer.Value;
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".csv");  // the default extension

    const QString writeError = Format(KQSettingsTexts().SErrWritingFile, name);
    if (IsETHDevice) {
        if (!UIData) {
            ShowMessage(KQGlobalTexts().SNoRawData);
            return false;
        }
        try {
            // Held for the whole write, and released by unwinding if the write throws.
            std::lock_guard<TUIDoubleData> guard(*UIData);
            UIData->WriteDataToASCIIFile(name);
        } catch (const std::exception&) {
            ShowMessage(writeError);
            return false;
        }
        return true;
    }
    TFWRawData* raw = dev ? dev->RawData() : nullptr;
    if (!raw) {
        ShowMessage(KQGlobalTexts().SNoRawData);
        return false;
    }
    QString error;
    {
        // One lock spans the element count, the data access and the dump, so the count passed on
        // belongs to the data written. It ends before the settings are gathered.
        TRawDataLock lock(*raw);
        if (raw->NrOfElements() <= 0) {
            ShowMessage(KQGlobalTexts().SNoRawData);
            return false;
        }
        const TChsArray chs{raw->GetData()};
        if (!SaveRawDataDump(name, true, chs, raw->NrOfElements(), 0, &error)) {
            ShowMessage(error);
            return false;
        }
    }
    // The companion that the result log's loader reads.
    const TCalcSettings calc = CalcSettings();
    const int cap = int(calc.CapSwitch);
    TIniFile ini;
    const QString s = QStringLiteral("Settings");
    // CapSwitch serves as an index here, so a value outside 0 to 3 writes 0.0 instead of reading
    // past the four entries.
    ini.WriteFloat(s, QStringLiteral("Cn"), cap >= 0 && cap < 4 ? calc.RefComponent[cap] : 0.0);
    ini.WriteInteger(s, QStringLiteral("Ref.ShuntIdx"), dev->RangeREF());
    ini.WriteInteger(s, QStringLiteral("Ref.GainIdx"), int(dev->GainREF()));
    ini.WriteInteger(s, QStringLiteral("Test.ShuntIdx"), dev->RangeTEST());
    ini.WriteInteger(s, QStringLiteral("Test.GainIdx"), int(dev->GainTEST()));
    const QString cfg = CompanionName(name);
    if (!ini.SaveAs(cfg)) {
        // The data file is already on disk at this point; false here means that only its companion
        // is missing.
        ShowMessage(Format(KQSettingsTexts().SErrWritingFile, cfg));
        return false;
    }
    return true;
}
