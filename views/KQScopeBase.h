#pragma once
// TKQScopeBase: the oscilloscope view. One chart shows up to eight sample
// channels as traces, each starting at its own trigger position and scaled
// in percent of the converter's full scale (a count of 2^23 is 100 %).
//
// Every scope owns a TDrawThread. About every 300 ms the thread hands one
// redraw to the main thread (DrawChannels) and waits until it ran; the redraw
// draws the engine's copied channels (TKQGlobal::CopyExtractedData) only
// while the scope is showing. The redraw holds one channel's lock at a time,
// copies that channel's points and lets the lock go before the chart is
// painted, so the evaluating thread (which copies the channels under each
// channel's lock) is never held up by painting and never meets two of our
// locks at once.
//
// Settings: section ComponentFullName(scope) of the settings file, keys
// "EnableChannel[i]", "VisibleChannel[i]" (i = 0..7) and, stored only,
// "XMin", "XMax", "YMin", "YMax".
#include "core/KQDData.h"
#include "platform/Component.h"
#include "platform/Messages.h"
#include "views/KQScopeChart.h"

#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QMenu;
class TKQScopeBase;

enum TScopeDrawMode { scdAll, scdScaleX, scdScaleY, scdNone };

// The drawing thread of one scope (a thread of our own). Its loop: hand a
// redraw to the main thread, wait until the main thread ran it (or the thread
// is told to stop), sleep 300 ms. Destroying it stops and joins the thread,
// also while a redraw is queued: a queued redraw that runs later finds no
// scope and does nothing.
class TDrawThread {
public:
    explicit TDrawThread(TKQScopeBase* AScopeBase);
    ~TDrawThread();
    TDrawThread(const TDrawThread&) = delete;
    TDrawThread& operator=(const TDrawThread&) = delete;

    // Main thread: the redraw the thread hands over.
    static void DrawChannels(TKQScopeBase* ScopeBase);
    // Redraws handed to the main thread so far.
    long HandOvers() const;
    // True while a handed-over redraw has not run yet.
    bool RedrawQueued() const;

    static constexpr int SleepMs = 300;

private:
    struct TShared;
    void Execute();
    std::shared_ptr<TShared> FShared;
    std::thread FThread;
};

class TKQScopeBase : public QWidget, public TComponent {
    Q_OBJECT
public:
    static constexpr int SeriesCount = 8;
    static constexpr double FullScale = 8388608.0;  // 2^23 counts = 100 %

    explicit TKQScopeBase(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQScopeBase() override;
    QString ClassName() const override { return QStringLiteral("TKQScopeBase"); }

    // One redraw from a channel array; MaxLength 0 draws every channel.
    void DrawChannelData(const TChannelDataArray& AData, int MaxLength);
    // Kept for the hosts that call it on every new result; does nothing.
    void DoDrawChannelData() {}
    void SetScope(TScopeDrawMode DrawMode);
    void SetScope(bool All, double AMin, double AMax);
    void SetAutoScale(bool AValue);
    void SetLissajous(bool AValue);
    void SetDifference(bool AValue);
    void SetTriggerLevel(double AUTrgLevel, double AITrgLevel);
    void GetTriggerLevel(double& AUTrgLevel, double& AITrgLevel) const;
    void LoadSettings();
    void StoreSettings();
    void ClearAllSeries();

    int MaxChannels() const { return FMaxChannels; }
    void SetMaxChannels(int Value) { FMaxChannels = Value; }
    // Index 0..7; another index raises std::out_of_range ("EnableChannel",
    // "VisibleChannels").
    bool EnableChannels(int Index) const;
    void SetEnableChannels(int Index, bool Value);
    bool VisibleChannels(int Index) const;
    void SetVisibleChannels(int Index, bool Value);

    std::vector<double> YOffset;  // percent, per channel (truncated when drawn)
    std::vector<double> XOffset;  // samples, per channel
    bool IsAutoScale = true;
    bool IsLissajous = false;
    bool IsDifference = false;
    bool DisplayNoise = false;
    bool DisplayApexCurrent = false;
    double UTrgLevel = 0;
    double ITrgLevel = 0;
    double XScaleDiv = 8;
    double YScaleDiv = 9;
    double XScaleFactor = 1.4142135623730951;
    double YScaleFactor = 1.4142135623730951;
    double XScopeFactor = 0.1;
    double YScopeFactor = 1.0;
    bool CatchTrgLevel = false;
    bool CatchXOfs = false;
    bool CatchYOfs = false;
    int DataSize = 0;
    int Min = 0;
    int Max = 0;
    HWND MsgWindow = 0;
    std::unique_ptr<TDrawThread> DrawThread;

    TScopeChart* Chart1 = nullptr;
    QWidget* Panel1 = nullptr;
    // Series n shows channel n (srCh1 .. srCh8 = Chart1->Series[0 .. 7]).
    TScopeSeries& Series(int Index) { return Chart1->Series[size_t(Index)]; }
    // Redraws that ran (the drawing thread's and direct calls).
    long RedrawCount() const { return FRedrawCount.load(); }

private:
    void SetScopeMode(TScopeDrawMode DrawMode);
    int FMaxChannels = 0;
    std::vector<bool> FEnableChannels;
    std::vector<bool> FVisibleChannels;
    double sXMin = 0, sXMax = 0, sYMin = 0, sYMax = 0;
    std::atomic<long> FRedrawCount{0};
};
