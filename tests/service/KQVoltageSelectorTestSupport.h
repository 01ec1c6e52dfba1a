#pragma once
// The fixture of the voltage selector and the hardware control frame: the
// simulated unit of TServiceSimUnit on the manual clock,
// in service mode, with the range numbers a settings file gives the shunts,
// and a recorder on the bus.
#include "service/KQControlFrame.h"
#include "service/KQVoltageSelectors.h"
#include "service/KQVoltageTrackBar.h"

#include "controls/gui/PanelButton.h"
#include "core/WinMsgList.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQRanges.h"
#include "engine/KQResults.h"
#include "links/KQ63xxDevices.h"
#include "platform/Clock.h"
#include "platform/gui/Screen.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/service/KQServiceTestSupport.h"
#include "tests/support/TestOutput.h"
#include "views/KQTimeArrows.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct TServiceWindowFixture {
    TManualClock Clock{500000};
    TScopedClock ScopedClock{Clock};
    TScopedManualTicks Ticks;
    TServiceSimUnit Unit;
    std::unique_ptr<TKQGlobal>& G = Unit.G;
    TBusRecorder Rec;

    TServiceWindowFixture()
    {
        TKQGlobalEnvironment env;
        env.PrimaryScreenSize = [] { return QSize(1280, 1024); };
        Unit.Start(6350, env);
        G->InService = true;
        // The unit's own source, up to 2 kV.
        G->SetExternalACSource(false);
        G->SetMaxACVoltage(2000);
        // Every shunt its own range number (10 + index) and parking gain.
        {
            std::lock_guard<std::recursive_mutex> r(G->RangeLock());
            for (TCurrentSensor* s : {G->Ref.get(), G->Test.get()})
                for (int i = 0; i <= s->LastShunt(); ++i)
                    s->Shunts[size_t(i)]->SetIdx(10 + i, TFWGains(i % 4));
        }
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        G->WinMsgList.load()->RegisterHWND(Rec.Handle);
        // The slider's last accepted move lies far behind.
        Clock.Advance(1000);
    }
    // The unit goes before the recorder it reports to.
    ~TServiceWindowFixture() { G.reset(); }
    T63xxDeviceAbstract& Device() const { return *MeasDevice; }
    void Process()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    // Settings broadcasts with the reason, counted since the last Clear.
    int SettingsBroadcasts(int Reason) const
    {
        int n = 0;
        for (const TMessage& m : Rec.Items)
            n += m.Msg == wm_SettingsChanged && m.LParam == Reason;
        return n;
    }
    // Values in the phase-sensor average of the working result set.
    int AveragedValues() const
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        return G->KQResults->AvgPhiSensor ? G->KQResults->AvgPhiSensor->Count() : -1;
    }
    void FillAverage()
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        for (int i = 0; i < 20; ++i)
            G->KQResults->AvgPhiSensor->AddVal(0.001);
    }
};

}  // namespace
