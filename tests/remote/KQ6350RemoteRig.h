#pragma once
// The analyzer's remote command tree driven on the calling thread as the
// parser's worker drives it: the interpreter's process-wide objects over the
// tree of a TKQ6350Remote whose parser stays inactive, so its main-thread
// actions run at once. Shared by the remote tests, the remote fuzz target and
// the benchmark. Only one rig (or active parser) may exist at a time.
#include "remote/CmdList.h"
#include "remote/IOBuffer.h"
#include "remote/KQ6350Remote.h"
#include "remote/Parser488.h"
#include "remote/Registers488.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace {

struct TKQ6350TreeRig {
    TKQ6350Remote& R;
    std::vector<uint16_t> Errors;  // every error code reported

    explicit TKQ6350TreeRig(TKQ6350Remote& ARemote) : R(ARemote)
    {
        TInterpreter488& ip = Interpreter488();
        ip.Reset();
        InitRegisters();
        std::unique_ptr<TCommandBase> tree;
        R.ParserBuildCommandTree(R.Parser(), tree);
        ip.CmdList = std::make_unique<TCmdList>(std::move(tree));
        ip.InBuf = std::make_unique<TIOBuffer>(InputChannelSize);
        ip.OutBuf = std::make_unique<TIOBuffer>(OutputChannelSize);
        ip.ErrorReport = [this](uint16_t ACode, uint16_t AnInfo, QByteArray& AText) {
            ParserErrorText(ACode, AnInfo, AText);
            Errors.push_back(ACode);
        };
    }
    ~TKQ6350TreeRig() { Interpreter488().Reset(); }
    TKQ6350TreeRig(const TKQ6350TreeRig&) = delete;
    TKQ6350TreeRig& operator=(const TKQ6350TreeRig&) = delete;

    TCmdList& List() { return *Interpreter488().CmdList; }
    // The state the worker passes: remote after REN, else local.
    static uint16_t State() { return Interpreter488().RemoteFlag.load() ? 3 : 12; }

    // One message, whole; the reply as the worker sends it (trimmed).
    QByteArray Ask(const QByteArray& Message) { return AskPieces({Message}); }
    // One message in pieces, the last one with the end of the message.
    QByteArray AskPieces(const std::vector<QByteArray>& Pieces)
    {
        TInterpreter488& ip = Interpreter488();
        ip.InBuf->Clear();
        ip.OutBuf->Clear();
        QByteArray reply;
        const uint16_t state = State();
        for (size_t i = 0; i < Pieces.size(); ++i)
            ParseText(List(), *ip.InBuf, *ip.OutBuf, Pieces[i], i + 1 == Pieces.size(), state, reply);
        if (!List().AtRoot())
            List().Reset();
        return reply.trimmed();
    }
};

}  // namespace
