#pragma once
// The calibration frame's fixture: the simulated unit of TServiceSimUnit with
// the shipped step lists in its program folder, on the manual clock,
// in service mode, with the range numbers a settings file gives the shunts.
#include "service/KQCalibration.h"

#include "controls/gui/FChart.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "core/WinMsgList.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQResults.h"
#include "links/CommIFacePrologix.h"
#include "links/Datron4700.h"
#include "links/KQ63xxDevices.h"
#include "platform/Clock.h"
#include "platform/WallClock.h"
#include "platform/gui/Screen.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/service/KQServiceTestSupport.h"
#include "tests/support/TestOutput.h"
#include "views/KQTimeArrows.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

// Every shunt its own range number and every gain stage its code, as the
// settings of an instrument give them.
inline void GiveRangeNumbers(TKQGlobal& G)
{
    std::lock_guard<std::recursive_mutex> r(G.RangeLock());
    for (TCurrentSensor* s : {G.Ref.get(), G.Test.get()}) {
        for (int i = 0; i <= s->LastShunt(); ++i)
            s->Shunts[size_t(i)]->SetIdx(i, s->Shunts[size_t(i)]->ShuntGainIdx());
        for (int g = 0; g <= s->LastGain(); ++g)
            s->Gains[size_t(g)]->GainIdx = TFWGains(g);
    }
}

struct TCalibFixture {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TScopedManualTicks Ticks;
    TServiceSimUnit Unit;
    TKQGlobalFolders& Folders = Unit.Folders;
    std::unique_ptr<TKQGlobal>& G = Unit.G;
    std::unique_ptr<TKQCalibFrame> F;
    // The wall clock moves a minute at each reading; OnNextWallClockRead
    // (when set) runs once at the next reading.
    int Minutes = 0;
    std::function<void()> OnNextWallClockRead;
    TScopedNow Wall{[this] {
        if (OnNextWallClockRead)
            std::exchange(OnNextWallClockRead, nullptr)();
        return QDateTime(QDate(2024, 6, 11), QTime(9, 0)).addSecs(60 * Minutes++);
    }};

    TCalibFixture()
    {
        SetDesktopRect(QRect(0, 0, 1280, 1024));
        const QDir resources(SourcePath(QStringLiteral("resources")));
        for (const QString& name : resources.entryList({QStringLiteral("TestSequence*.csv")}, QDir::Files))
            QFile::copy(resources.filePath(name), Folders.Temp.File(name));
        Unit.Start(6350);
        G->InService = true;
        GiveRangeNumbers(*G);
        // Short averages: three blocks make a result.
        if (G->KQResults) {
            std::lock_guard<TKQResultsExt> l(*G->KQResults);
            G->KQResults->AvgDeep[0] = 3;
            G->KQResults->SetAverageParams(false);
        }
        F = std::make_unique<TKQCalibFrame>(*G);
        F->resize(800, 440);
        G->WinMsgList.load()->RegisterHWND(F->Handle());
        // The simulation's end of the start-up (1447) reaches the frame: it
        // loads its settings, as in the program.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        F->LoadSettings();
    }
    ~TCalibFixture()
    {
        F.reset();
        G.reset();
        SetDesktopRect(QRect());
    }
    T63xxDeviceAbstract& Device() const { return *MeasDevice; }
    // One simulated block (it posts wm_Calculated, handled here).
    void Block()
    {
        G->SimTimerTimer();
        QApplication::processEvents();
    }
    // One tick of the run's step: 200 ms, a block, the poll.
    bool Tick()
    {
        Clock.Advance(200);
        Block();
        return F->PollTimer();
    }
    // Ticks until the run ends (or Limit ticks); a settling wait elapses at once.
    int RunToEnd(int Limit = 400) { return RunWhile([] { return true; }, Limit); }
    // The same while Cond holds.
    int RunWhile(const std::function<bool()>& Cond, int Limit = 400)
    {
        int n = 0;
        while (F->Running() && Cond() && n < Limit) {
            if (F->SeqState() == ssWaitMeas) {
                // A few blocks at the start of the wait (the unit settles),
                // then the rest of the wait at once.
                const uint32_t wait = F->ExtCalibration ? F->ExtWaitTime : F->IntWaitTime;
                const uint32_t passed = TicksSince(F->WaitStart());
                if (passed >= 600 && passed < wait)
                    Clock.Advance(wait - passed);
            }
            Tick();
            ++n;
        }
        return n;
    }
    // Ticks until the state is reached (or Limit ticks).
    bool TickUntil(TSeqStates State, int Limit = 50)
    {
        for (int i = 0; i < Limit; ++i) {
            if (F->SeqState() == State)
                return true;
            Tick();
        }
        return F->SeqState() == State;
    }
    // The step list with these rows (";"-separated cells).
    static void SetSteps(TFStringGrid* Grid, const QStringList& Rows)
    {
        Grid->SetGridSize(0, int(Rows.size()) + 1);
        for (int r = 0; r < Rows.size(); ++r) {
            const QStringList cells = Rows[r].split(QLatin1Char(';'));
            for (int c = 0; c < 9; ++c)
                Grid->SetCells(c, r + 1, c < cells.size() ? cells[c] : QString());
        }
        Grid->Modified = false;
    }
    void ShowPage(TTabSheet* Page)
    {
        F->show();
        F->PageControl1->SetActivePage(Page);
        QApplication::processEvents();
    }
    QStringList Messages() const
    {
        QStringList l;
        for (const TDialogRequest& r : Folders.Dialogs.Requests())
            l << r.Text;
        return l;
    }
    // GainFact of a gain stage or shunt.
    double GainFact(bool Ref, bool Shunt, int Index) const
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        TCurrentSensor& s = Ref ? *G->Ref : *G->Test;
        return Shunt ? s.Shunts[size_t(Index)]->GainFact : s.Gains[size_t(Index)]->GainFact;
    }
    void SetFactor(bool Ref, bool Shunt, int Index, double Fact, double Phase)
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        TCurrentSensor& s = Ref ? *G->Ref : *G->Test;
        TAmplifier& a = Shunt ? static_cast<TAmplifier&>(*s.Shunts[size_t(Index)]) : *s.Gains[size_t(Index)];
        a.GainFact = Fact;
        a.Phase = Phase;
    }
};

}  // namespace
