#pragma once
// The engine under "/SIM" (model 6350, simulation timer off) with a new
// active document, on a manual clock in a temporary program folder: what the
// remote module's tests stand on. StartEngine in the set-up; EndEngine last
// in the tear-down, after everything that uses the engine is gone.
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "platform/Clock.h"
#include "remote/KQ6350Remote.h"
#include "remote/LANServer.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/remote/TcpClient488.h"
#include "tests/support/TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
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
    // The remote data module over the engine, its parser active on the TCP
    // server on 127.0.0.1 (a port of its own).
    std::unique_ptr<TKQ6350Remote> StartRemoteOnLoopback()
    {
        TKQ6350RemoteEnvironment renv;
        renv.ListenAddress = QStringLiteral("127.0.0.1");
        renv.Port = 0;
        return std::make_unique<TKQ6350Remote>(nullptr, *G, renv);
    }
    void EndEngine()
    {
        ActiveDocument = nullptr;
        Doc.reset();
        G.reset();
        KQModelCode = SavedModel;
    }
};

// A message and its reply line, over a test client on the server's port.
[[maybe_unused]] QByteArray AskOverTcp(TTcpTestClient& Client, const QByteArray& M)
{
    EXPECT_TRUE(Client.Send(M + "\r\n"));
    return Client.Line();
}

// A message without a reply, read by the server before the next is sent.
[[maybe_unused]] void TellOverTcp(TTcpTestClient& Client, TLANServer& Server, const QByteArray& M)
{
    const uint64_t before = Server.BytesReceived();
    EXPECT_TRUE(Client.Send(M + "\r\n"));
    EXPECT_TRUE(WaitUntil([&] { return Server.BytesReceived() >= before + uint64_t(M.size()) + 2; }, 10000));
}

}  // namespace
