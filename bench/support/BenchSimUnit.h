#pragma once
// The simulated analyzer of the benchmarks: model 6350 under "/SIM" with
// its simulation timer off (the tests' MakeSimGlobal), and a measurement
// running on it. Put it after TBenchFolders (support/BenchFolders.h).
#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QCoreApplication>

#include <memory>

inline std::unique_ptr<TKQGlobal> MakeBenchSimGlobal()
{
    KQModelCode = 6350;
    return MakeSimGlobal();
}

// 2 kV with the high voltage on, then twelve simulated blocks 300 ms apart
// on Clock; the messages they posted are handled.
inline void SimulateMeasuring(TKQGlobal& G, TManualClock& Clock)
{
    G.SetRefACVoltage(2000);
    G.SetHVOn();
    for (int i = 0; i < 12; ++i) {
        Clock.Advance(300);
        G.SimTimerTimer();
    }
    QCoreApplication::processEvents();
}
