/*
 * Answers a measurement list's questions about catalogue, values, settings and devices by passing
 * them on to G, and also holds a default title search for engines that do not override it. Texts
 * and settings come back as values, while catalogue, bus and printer are handed out as plain
 * pointers. Where G.Settings is read here, the lock of the settings file is held; the results have
 * a lock of their own.
 */
#include "views/KQMeasListEngine.h"

#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQResults.h"

#include <mutex>

// The result is a position in the blank-free list; the first match wins, and a null list or an
// unknown title gives -1.
int IKQMeasListEngine::GetMeasValueIdx(const QString& Title) const
{
    const QStringList* list = CatalogueSpaceLess();
    if (!list)
        return -1;
    const QString key = SpaceLess(Title);
    for (int i = 0; i < list->size(); ++i)
        if (list->at(i).compare(key, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const TMeasValList* TKQGlobalMeasListEngine::Catalogue() const { return G.MeasValList.get(); }

const QStringList* TKQGlobalMeasListEngine::CatalogueSpaceLess() const { return G.MVListSpaceLess.get(); }

int TKQGlobalMeasListEngine::GetMeasValueIdx(const QString& Title) const { return G.GetMeasValueIdx(Title); }

QString TKQGlobalMeasListEngine::GetMeasValue(TMeasValues Quantity)
{
    QString caption;
    int fontSize = 0;
    int invFigure = 0;
    G.GetMeasValue(caption, Quantity, fontSize, invFigure);
    return caption;
}

QString TKQGlobalMeasListEngine::ActiveConnectionName() const
{
    const QStringList& names = KQMeasTexts().SConnectionStrings;
    const int i = int(G.ActConnection());
    // The connection number is checked because the text list may be shorter; the result is then an
    // empty string.
    return i >= 0 && i < names.size() ? names.at(i) : QString();
}

bool TKQGlobalMeasListEngine::IsMeasuringStopped() const { return G.IsMeasuringStopped(); }

void TKQGlobalMeasListEngine::SetIsMeasuringStopped(bool Value) { G.SetIsMeasuringStopped(Value); }

bool TKQGlobalMeasListEngine::TouchScreenInput() const
{
    std::lock_guard<std::recursive_mutex> l(G.SettingsFile.Lock());
    return G.Settings.UserInterface == 1;  // uiTouchScreen
}

bool TKQGlobalMeasListEngine::IsTavin() const { return G.IsTavin(); }

bool TKQGlobalMeasListEngine::Simulation() const { return G.Simulation; }

TWinMsgList* TKQGlobalMeasListEngine::Bus() const { return G.WinMsgList.load(); }

bool TKQGlobalMeasListEngine::UseMicroCatalogue()
{
    if (!G.CreateDefaultMicroValList(G.MeasValList))
        return false;
    // The blank-free list must follow the new catalogue, since a position found in it is used as a
    // catalogue position.
    G.AssignMVListSpaceLess();
    return true;
}

TKQEngineConditions TKQGlobalMeasListEngine::Conditions() const
{
    TKQEngineConditions c;
    {
        // The braces end the settings lock before the results are locked, so this method does not
        // hold both together. Without results FreqCorr keeps its default.
        std::lock_guard<std::recursive_mutex> l(G.SettingsFile.Lock());
        c.StrayCalcWithParams = G.Settings.StrayCalcWithParams;
        c.StrayYRe = G.Settings.StrayY_Re;
        c.StrayYIm = G.Settings.StrayY_Im;
        c.CurrentComparator = G.Settings.CT_XEnable;
        c.CCRatioHigh = G.Settings.CT_XRatioHgh;
        c.CCRatioLow = G.Settings.CT_XRatioLow;
        c.CCMeasuringMode = G.Settings.CCMeasuringMode;
    }
    if (TKQResultsExt* r = G.KQResults.get()) {
        std::lock_guard<TKQResultsExt> l(*r);
        c.FreqCorr = r->Values.FrequencyCorrection;
    }
    return c;
}

int TKQGlobalMeasListEngine::ModelNumber() const { return G.KQModel; }

QString TKQGlobalMeasListEngine::UnitSerialNr() const
{
    std::lock_guard<std::recursive_mutex> l(G.SettingsFile.Lock());
    // The return value is built before the guard is released, so the text is read under the lock.
    return G.Settings.SerialNr;
}

TGPTPrinter* TKQGlobalMeasListEngine::LinePrinter() const { return G.LinePrinter.get(); }

QString TKQGlobalMeasListEngine::LogoFile() const { return ProgramFolder + QStringLiteral("Quorin.pcx"); }

int TKQGlobalMeasListEngine::LinePrinterMode() const
{
    std::lock_guard<std::recursive_mutex> l(G.SettingsFile.Lock());
    return G.Settings.LinePrinterMode;
}
