#pragma once
// The engine under "/SIM" (model 6350, simulation timer off) with a new
// active document, on a manual clock in a temporary program folder: what the
// remote module's tests stand on. StartEngine in the set-up; EndEngine last
// in the tear-down, after everything that uses the engine is gone.
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QStringList>

#include <memory>

namespace {

struct TRemoteEngineKit {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    int SavedModel = KQModelCode;
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TMQXML> Doc;

    void StartEngine(const QStringList& Extra = {})
    {
        KQModelCode = 6350;
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{QStringLiteral("/SIM")} + Extra;
        G = std::make_unique<TKQGlobal>(nullptr, env);
        G->SetSimTimerEnabled(false);
        Doc = std::make_unique<TMQXML>();
        Doc->New();
        ActiveDocument = Doc.get();
    }
    void EndEngine()
    {
        ActiveDocument = nullptr;
        Doc.reset();
        G.reset();
        KQModelCode = SavedModel;
    }
};

}  // namespace
