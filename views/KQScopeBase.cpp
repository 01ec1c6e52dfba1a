/*
 * Draws measuring channels into a chart at a steady pace without letting the worker thread touch a
 * widget. The worker posts a redraw to the main thread, waits until it has run, pauses and starts
 * again, so one drawing thread has at most one redraw pending. The redraw passes the engine's
 * channel data to DrawChannelData, which sets the axes, copies the samples under each channel's
 * lock and repaints. The remaining methods manage axis ranges, trigger levels and the channel
 * switches kept in the settings file.
 */
#include "views/KQScopeBase.h"

#include "core/StrTools.h"
#include "core/WinTools.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

// ---------------------------------------------------------------------------
// Drawing thread

struct TDrawThread::TShared {
    // Guards the fields below once the thread runs. The worker loop and each posted call hold this
    // block through a shared_ptr, so a call that runs after the drawing thread object is gone
    // still finds a valid lock.
    std::mutex Lock;
    std::condition_variable Wake;
    bool Terminated = false;
    bool Queued = false;
    long HandOvers = 0;
    TKQScopeBase* ScopeBase = nullptr;  // read and cleared in the main thread only
};

TDrawThread::TDrawThread(TKQScopeBase* AScopeBase) : FShared(std::make_shared<TShared>())
{
    // Set before the thread starts, so this write needs no lock.
    FShared->ScopeBase = AScopeBase;
    FThread = std::thread([this] { Execute(); });
}

TDrawThread::~TDrawThread()
{
    {
        // Terminated changes under the lock so that the worker cannot test it, miss the
        // notification and then go to sleep.
        std::lock_guard<std::mutex> l(FShared->Lock);
        FShared->Terminated = true;
        // A redraw still waiting in the event queue finds null here later and draws nothing.
        FShared->ScopeBase = nullptr;
    }
    FShared->Wake.notify_all();
    // Joining from the main thread cannot block on a pending redraw, because Terminated ends both
    // waits of the worker.
    if (FThread.joinable())
        FThread.join();
}

long TDrawThread::HandOvers() const
{
    std::lock_guard<std::mutex> l(FShared->Lock);
    return FShared->HandOvers;
}

bool TDrawThread::RedrawQueued() const
{
    std::lock_guard<std::mutex> l(FShared->Lock);
    return FShared->Queued;
}

void TDrawThread::Execute()
{
    const std::shared_ptr<TShared> s = FShared;
    for (;;) {
        {
            std::lock_guard<std::mutex> l(s->Lock);
            if (s->Terminated)
                return;
            // Set before the call is posted. Otherwise a quick redraw could clear the flag first,
            // and the worker would then wait for a redraw that had already run.
            s->Queued = true;
            ++s->HandOvers;
        }
        // The redraw runs in the main thread; this thread waits for it.
        QCoreApplication* app = QCoreApplication::instance();
        if (app) {
            // The queued connection makes the call run later in the application object's thread
            // and returns at once here.
            QMetaObject::invokeMethod(
                app,
                [s] {
                    TKQScopeBase* scope;
                    {
                        std::lock_guard<std::mutex> l(s->Lock);
                        // Only the pointer is fetched under the lock. Drawing runs without it, so
                        // HandOvers and RedrawQueued are not held up, and the pointer stays good
                        // because it is cleared in this same thread.
                        scope = s->ScopeBase;
                    }
                    if (scope)
                        DrawChannels(scope);
                    {
                        std::lock_guard<std::mutex> l(s->Lock);
                        s->Queued = false;
                    }
                    s->Wake.notify_all();
                },
                Qt::QueuedConnection);
        } else {
            std::lock_guard<std::mutex> l(s->Lock);
            // Without an application object nothing can run the redraw, so the flag is taken back
            // and the wait below passes at once.
            s->Queued = false;
        }
        std::unique_lock<std::mutex> l(s->Lock);
        // The condition is tested again on each wake-up, so a spurious one does not start another
        // round.
        s->Wake.wait(l, [&] { return s->Terminated || !s->Queued; });
        if (s->Terminated)
            return;
        // The pause begins after the redraw is finished, so slow drawing lowers the rate and calls
        // do not pile up. Termination cuts it short.
        s->Wake.wait_for(l, std::chrono::milliseconds(SleepMs), [&] { return s->Terminated; });
    }
}

void TDrawThread::DrawChannels(TKQScopeBase* ScopeBase)
{
    // A hidden scope costs no drawing, and KQGlobal is tested because it may be null.
    if (ScopeBase && ScopeBase->isVisible() && KQGlobal)
        ScopeBase->DrawChannelData(KQGlobal->CopyExtractedData, ScopeBase->MaxChannels());
}

// ---------------------------------------------------------------------------
// Scope

TKQScopeBase::TKQScopeBase(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    Panel1 = new QWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(Panel1);
    auto* inner = new QVBoxLayout(Panel1);
    inner->setContentsMargins(0, 0, 0, 0);
    Chart1 = new TScopeChart(Panel1);
    inner->addWidget(Chart1);
    const TColor colors[SeriesCount] = {clRed, clYellow, clLime, clGreen, clGray, clFuchsia, clGray, clWhite};
    Chart1->Series.resize(SeriesCount);
    for (int i = 0; i < SeriesCount; ++i)
        Chart1->Series[size_t(i)].Color = colors[i];
    Chart1->Series[6].PenStyle = psDot;

    // The four lists get one entry per series before anything draws, as DrawChannelData indexes
    // them without a check.
    YOffset.assign(SeriesCount, 0.0);
    XOffset.assign(SeriesCount, 0.0);
    FEnableChannels.assign(SeriesCount, true);
    FVisibleChannels.assign(SeriesCount, true);
    // The worker may post a redraw immediately, but it cannot run before this constructor returns
    // to the main thread's event loop.
    DrawThread = std::make_unique<TDrawThread>(this);
    SetScope(scdAll);
}

TKQScopeBase::~TKQScopeBase()
{
    // The thread goes before anything it could reach.
    std::unique_ptr<TDrawThread> t = std::move(DrawThread);
    t.reset();
}

bool TKQScopeBase::EnableChannels(int Index) const
{
    // Channel numbers start at 0. The index is checked here and in the three accessors below, and
    // a wrong one throws.
    if (Index < 0 || Index >= int(FEnableChannels.size()))
        throw std::out_of_range("EnableChannel");
    return FEnableChannels[size_t(Index)];
}

void TKQScopeBase::SetEnableChannels(int Index, bool Value)
{
    if (Index < 0 || Index >= int(FEnableChannels.size()))
        throw std::out_of_range("EnableChannel");
    FEnableChannels[size_t(Index)] = Value;
}

bool TKQScopeBase::VisibleChannels(int Index) const
{
    if (Index < 0 || Index >= int(FVisibleChannels.size()))
        throw std::out_of_range("VisibleChannels");
    return FVisibleChannels[size_t(Index)];
}

void TKQScopeBase::SetVisibleChannels(int Index, bool Value)
{
    if (Index < 0 || Index >= int(FVisibleChannels.size()))
        throw std::out_of_range("VisibleChannels");
    FVisibleChannels[size_t(Index)] = Value;
}

void TKQScopeBase::DrawChannelData(const TChannelDataArray& AData, int MaxLength)
{
    // 1.
    if (AData.size() < 2)
        return;
    ++FRedrawCount;
    // 2. The Y range, each channel read under its own lock.
    double lo = -FullScale, hi = FullScale;
    if (IsAutoScale) {
        // Both channels start at 0, so a missing one adds 0 to the range. Only the first two
        // channels decide the scale, however many are drawn.
        int32_t mn[2] = {0, 0}, mx[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            if (!AData[size_t(i)])
                continue;
            std::lock_guard<TChannelData> l(*AData[size_t(i)]);
            mn[i] = AData[size_t(i)]->Min;
            mx[i] = AData[size_t(i)]->Max;
        }
        lo = std::min(mn[0], mn[1]);
        hi = std::max(mx[0], mx[1]);
    }
    // Raw samples become percent of FullScale, so half of FullScale is 50. Without auto-scaling
    // the range passed on is -100 to 100.
    SetScope(true, lo * 100.0 / FullScale, hi * 100.0 / FullScale);
    // 3. The pen of series 7 (the trigger-level line's).
    Series(6).Color = clWhite;
    Series(6).PenWidth = 1;
    // 4.
    const int count = int(AData.size());
    int n = count;
    // MaxLength limits the number of channels, not of samples, and 0 or less means no limit. With
    // 8 channels and a limit of 4, series 4 to 7 are cleared below.
    if (MaxLength > 0)
        n = std::min(n, MaxLength);
    n = std::min(n, SeriesCount);
    for (int i = n; i < std::min(count, SeriesCount); ++i)
        Series(i).Clear();
    // 5. One channel at a time: its points are copied under its lock and
    // handed to the series after the lock is gone.
    const double xMax = Chart1->BottomAxis.Maximum;
    std::vector<QPointF> points;
    for (int i = 0; i < n; ++i) {
        Series(i).Clear();
        TChannelData* ch = AData[size_t(i)].get();
        // The series is already cleared, so a channel that is missing, hidden or disabled shows no
        // old curve.
        if (!ch || !FVisibleChannels[size_t(i)] || !FEnableChannels[size_t(i)])
            continue;
        points.clear();
        {
            std::lock_guard<TChannelData> l(*ch);
            if (ch->NrOfValids <= 0)
                continue;
            DataSize = ch->NrOfValids;
            // The offset is cut to a whole percent towards zero: 12.7 becomes 12 and -12.7 becomes
            // -12.
            const double d = std::trunc(YOffset[size_t(i)]);
            const int32_t trg = ch->TrgPos;
            const double xOfs = XOffset[size_t(i)];
            for (int32_t j = trg; j <= DataSize; ++j) {
                // The trigger sample lands at the channel's X offset: with a trigger position of
                // 100 and no offset, sample 150 is drawn at 50. Converting to double before
                // subtracting rules out integer overflow.
                const double x = double(j) - double(trg) + xOfs;
                // Written as a negation so that a NaN position ends the loop too.
                if (!(x < xMax))
                    break;  // x grows with j: every later point is beyond the axis too
                // Samples are asked for from number 1 on, so a trigger position below 1 repeats
                // sample 1 for the first points.
                points.emplace_back(x, double(ch->GetValue(std::max(j, int32_t(1)))) * 100.0 / FullScale + d);
            }
        }
        // Swapping hands over the points without copying. The buffer received in return is emptied
        // before the next channel uses it.
        Series(i).Points.swap(points);
    }
    // 6.
    if (AData[0]) {
        std::lock_guard<TChannelData> l(*AData[0]);
        Min = AData[0]->Min;
        Max = AData[0]->Max;
    }
    Chart1->Repaint();
}

void TKQScopeBase::SetScope(bool All, double AMin, double AMax)
{
    (void)All;  // every caller scales both axes
    TScopeAxis& left = Chart1->LeftAxis;
    TScopeAxis& bottom = Chart1->BottomAxis;
    // 1.
    left.Automatic = false;
    bottom.Automatic = false;
    // 2.
    if (AMin > AMax)
        std::swap(AMin, AMax);
    // 3.
    const double span = AMax - AMin;
    // Adds a twentieth of the span at each end: -100 to 100 becomes -110 to 110, before
    // YScopeFactor is applied.
    const double low = AMin - span / 20, high = AMax + span / 20;
    // 4.
    left.SetMinMax(low * YScopeFactor, high * YScopeFactor);
    // 5.
    if (left.Range() < 1e-6)
        left.SetMinMax(-100, 900);
    // 6.
    left.Increment = CeilStep125(std::max(left.Range() / 8, 0.001));
    // 7.
    const double xMax = DataSize * XScopeFactor;
    // A tenth of the length is left free before zero: a DataSize of 1000 with a factor of 1 gives
    // -100 to 1000.
    bottom.SetMinMax(-xMax / 10, xMax);
    bottom.Increment = CeilStep125(bottom.Range() / 8);
    Chart1->Repaint();
}

void TKQScopeBase::SetScopeMode(TScopeDrawMode DrawMode)
{
    TScopeAxis& left = Chart1->LeftAxis;
    TScopeAxis& bottom = Chart1->BottomAxis;
    switch (DrawMode) {
    case scdAll:
        SetScopeMode(scdScaleY);
        SetScopeMode(scdScaleX);
        break;
    case scdScaleX: {
        bottom.Automatic = false;
        const double mx = 0.05;
        bottom.SetMinMax(-mx / 10, mx);
        bottom.Increment = CeilStep125(std::max(bottom.Range(), 0.1) / XScaleDiv);
        break;
    }
    case scdScaleY: {
        left.Automatic = false;
        double mn = -100, mx = 900;
        if (mx - mn < 1e-6) {
            mn = -200;
            mx = 200;
        }
        const double s = CeilStep125(std::max(mx - mn, 0.1) / YScaleDiv);
        // The limits lie equally many steps above and below 0, so the axis is centred on 0
        // although mn and mx are not.
        left.SetMinMax(-(YScaleDiv / 2) * s, (YScaleDiv / 2) * s);
        left.Increment = s;
        break;
    }
    case scdNone:
        break;
    }
}

void TKQScopeBase::SetScope(TScopeDrawMode DrawMode)
{
    try {
        SetScopeMode(DrawMode);
        const TScopeAxis& left = Chart1->LeftAxis;
        const TScopeAxis& bottom = Chart1->BottomAxis;
        // Places each axis where the other one reads 0. The X range of -0.005 to 0.05 puts the
        // left axis at 0.005 / 0.055, about 9 percent. The clamp holds it at the edge when 0 is
        // out of view.
        if (bottom.Range() != 0)
            Chart1->LeftAxis.PositionPercent = std::clamp(-bottom.Minimum / bottom.Range() * 100, 0.0, 100.0);
        if (left.Range() != 0)
            Chart1->BottomAxis.PositionPercent = std::clamp(-left.Minimum / left.Range() * 100, 0.0, 100.0);
    } catch (...) {
    }
    Chart1->Repaint();
}

void TKQScopeBase::SetAutoScale(bool AValue)
{
    IsAutoScale = AValue;
    if (!AValue)
        return;
    // Clearing the offsets first makes GetTriggerLevel return exactly the middle assigned below.
    for (int i = 0; i < 2; ++i) {
        YOffset[size_t(i)] = 0;
        XOffset[size_t(i)] = 0;
    }
    YScopeFactor = 1;
    SetScope(scdScaleY);
    // Read after SetScope, so it is the middle of the new Y range and not of the old one.
    const double mid = (Chart1->LeftAxis.Maximum + Chart1->LeftAxis.Minimum) / 2;
    UTrgLevel = mid;
    ITrgLevel = mid;
    if (MsgWindow)
        SendMessage(MsgWindow, wm_ScopeChanged, 0, 0);
}

void TKQScopeBase::SetLissajous(bool AValue)
{
    IsLissajous = AValue;
    TScopeAxis& left = Chart1->LeftAxis;
    TScopeAxis& bottom = Chart1->BottomAxis;
    if (AValue) {
        // Keeps the limits in force before the switch, so that turning the mode off has something
        // to restore.
        sXMin = bottom.Minimum;
        sXMax = bottom.Maximum;
        sYMin = left.Minimum;
        sYMax = left.Maximum;
    } else {
        bottom.SetMinMax(sXMin, sXMax);
        left.SetMinMax(sYMin, sYMax);
        SetScope(scdAll);
    }
    // The points drawn so far are dropped in both directions; the next DrawChannelData fills the
    // series again.
    ClearAllSeries();
    Chart1->Repaint();
}

void TKQScopeBase::SetDifference(bool AValue)
{
    IsDifference = AValue;
    Chart1->Repaint();
}

void TKQScopeBase::SetTriggerLevel(double AUTrgLevel, double AITrgLevel)
{
    // Levels are stored with the channel's offset included: a level of 20 with an offset of 30 is
    // held as 50. GetTriggerLevel subtracts the offset again, so an offset changed in between
    // changes the level it returns.
    UTrgLevel = AUTrgLevel + YOffset[0];
    ITrgLevel = AITrgLevel + YOffset[1];
}

void TKQScopeBase::GetTriggerLevel(double& AUTrgLevel, double& AITrgLevel) const
{
    AUTrgLevel = UTrgLevel - YOffset[0];
    AITrgLevel = ITrgLevel - YOffset[1];
}

void TKQScopeBase::ClearAllSeries() { Chart1->ClearAllSeries(); }

void TKQScopeBase::LoadSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    TIniFile ini(KQWinCFGFileName);
    ini.Load();
    // The component's full name is the section, so scopes with different names keep separate
    // settings.
    const QString section = ComponentFullName(this);
    for (int i = 0; i < SeriesCount; ++i) {
        // The present value is the default, so a key missing from the file leaves the switch as it
        // is.
        FEnableChannels[size_t(i)] =
            ini.ReadBool(section, QStringLiteral("EnableChannel[%1]").arg(i), FEnableChannels[size_t(i)]);
        FVisibleChannels[size_t(i)] =
            ini.ReadBool(section, QStringLiteral("VisibleChannel[%1]").arg(i), FVisibleChannels[size_t(i)]);
    }
}

void TKQScopeBase::StoreSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    TIniFile ini(KQWinCFGFileName);
    // The file is loaded first so that entries of other sections are still there when it is
    // written back.
    ini.Load();
    // If the file could not be read, nothing is saved, since writing would replace its contents
    // with this section alone.
    if (ini.Unreadable())
        return;
    const QString section = ComponentFullName(this);
    ini.WriteFloat(section, QStringLiteral("XMin"), Chart1->BottomAxis.Minimum);
    ini.WriteFloat(section, QStringLiteral("XMax"), Chart1->BottomAxis.Maximum);
    ini.WriteFloat(section, QStringLiteral("YMin"), Chart1->LeftAxis.Minimum);
    ini.WriteFloat(section, QStringLiteral("YMax"), Chart1->LeftAxis.Maximum);
    for (int i = 0; i < SeriesCount; ++i) {
        ini.WriteBool(section, QStringLiteral("EnableChannel[%1]").arg(i), FEnableChannels[size_t(i)]);
        ini.WriteBool(section, QStringLiteral("VisibleChannel[%1]").arg(i), FVisibleChannels[size_t(i)]);
    }
    ini.UpdateFile();
}
