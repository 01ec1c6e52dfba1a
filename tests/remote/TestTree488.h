#pragma once
// A command tree with every argument type, the interpreter's process-wide
// objects set up around it, and a helper that sends one message: shared by
// the interpreter's tests, its fuzz target and its benchmark.
//
//   *STB   register query (integer, query only, out of the settings dump)
//   *SRE   integer 0..255 (q s): the status byte's mask
//   *IDN   plain argument (query only, out of the dump): writes the identifier
//   R~ef~CAP~ : EXT~ern~ real (q s), INT~ern~ real (q), SW~it~CH enum INT~ern~/EXT~ern~ (q s)
//   TEMP~erature~ : UNIT enum FAHR~enheit~ 0 / CELS~ius~ 1 (q s)
//   FREQ   string (q)           URMS  string (q)
//   P~oin~T  real, integer, string (q s)
//   B~y~TE   byte (q s)          NAME  string (q s)
//   MODE   enum OFF 0 / ON 1 / AUTO 7, bound to a variable (q s)
//   REC    no argument (set in every state)
//   D~e~B~u~G : R~e~P~ly~ER~ror~ enum ON 1 / OFF 0 (q s)
//
// q: answer options 5 (remote and local), s: execution options 2 (remote).
#include "remote/CmdList.h"
#include "remote/Registers488.h"

#include <QByteArray>

#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr uint16_t StateRemote = 3;
constexpr uint16_t StateLocal = 12;

struct TTestTree488 {
    std::vector<std::pair<int32_t, bool>> Calls;   // (id, query) of every callback
    int RecCount = 0;
    uint16_t ModeVar = 0;
    QByteArray Identifier = "Test Maker, TESTER, 0, 1.0";

    std::unique_ptr<TCommandBase> Build()
    {
        auto rec = [this](TCommandBase* /*pCmd*/, int32_t& id, bool isAnswer) { Calls.emplace_back(id, isAnswer); };
        auto sre = [this](TCommandBase* pCmd, int32_t& id, bool isAnswer) {
            Calls.emplace_back(id, isAnswer);
            auto* a = static_cast<TLIntArg*>(pCmd);
            if (!Registers488())
                return;
            if (isAnswer)
                a->LIntVal = Registers488()->STB.GetMask();
            else
                SetSREMask(uint16_t(a->LIntVal));
        };
        auto stb = [this](TCommandBase* pCmd, int32_t& id, bool isAnswer) {
            Calls.emplace_back(id, isAnswer);
            if (isAnswer && Registers488())
                static_cast<TLIntArg*>(pCmd)->LIntVal = QueryRegister(Registers488()->STB);
        };
        auto idn = [this](TCommandBase* /*pCmd*/, int32_t& id, bool isAnswer) {
            Calls.emplace_back(id, isAnswer);
            if (isAnswer)
                if (TIOBuffer* out = Interpreter488().OutBuf.get())
                    for (const char c : Identifier)
                        out->PutByte(uint8_t(c));
        };
        auto recHeader = [this](TCommandBase* /*pCmd*/, int32_t& id, bool isAnswer) {
            Calls.emplace_back(id, isAnswer);
            ++RecCount;
        };

        auto dbg = NewCmd(opAll, "D~e~B~u~G", 0, nullptr,
                          NewCmd(opAll, "R~e~P~ly~ER~ror~", 0, nullptr,
                                 NewEnumWArg(5, 10, 42, nullptr,
                                             NewEnumLabel("ON", 1, NewEnumLabel("OFF", 0, nullptr)), rec),
                                 nullptr),
                          nullptr);
        auto recCmd = NewCmd(opAll, "REC", 120, std::move(dbg), nullptr, recHeader);
        auto mode = NewEnumWArg(5, 2, 130, nullptr,
                                NewEnumLabel("OFF", 0, NewEnumLabel("ON", 1, NewEnumLabel("AUTO", 7, nullptr))), rec);
        mode->SetVar(&ModeVar);
        auto modeCmd = NewCmd(opAll, "MODE", 0, std::move(recCmd), std::move(mode), nullptr);
        auto nameCmd = NewCmd(opAll, "NAME", 0, std::move(modeCmd), NewStringArg(5, 2, 122, nullptr, rec), nullptr);
        auto byteCmd = NewCmd(opAll, "B~y~TE", 0, std::move(nameCmd), NewByteArg(5, 2, 123, nullptr, rec), nullptr);
        auto point = NewCmd(opAll, "P~oin~T", 0, std::move(byteCmd),
                            NewRealArg(5, 2, 124,
                                       NewLIntArg(5, 2, 125, NewStringArg(5, 2, 126, nullptr, rec), 1000, -1000, rec),
                                       rec),
                            nullptr);
        auto urms = NewCmd(opAll, "URMS", 0, std::move(point), NewStringArg(5, 0, 142, nullptr, rec), nullptr);
        auto freq = NewCmd(opAll, "FREQ", 0, std::move(urms), NewStringArg(5, 0, 148, nullptr, rec), nullptr);
        auto temp = NewCmd(opAll, "TEMP~erature~", 0, std::move(freq),
                           NewCmd(opAll, "UNIT", 0, nullptr,
                                  NewEnumWArg(5, 2, 116, nullptr,
                                              NewEnumLabel("FAHR~enheit~", 0, NewEnumLabel("CELS~ius~", 1, nullptr)),
                                              rec),
                                  nullptr),
                           nullptr);
        auto swch = NewCmd(opAll, "SW~it~CH", 0, nullptr,
                           NewEnumWArg(5, 2, 110, nullptr,
                                       NewEnumLabel("INT~ern~", 0, NewEnumLabel("EXT~ern~", 1, nullptr)), rec),
                           nullptr);
        auto intern = NewCmd(opAll, "INT~ern~", 0, std::move(swch), NewRealArg(5, 0, 109, nullptr, rec), nullptr);
        auto extern_ = NewCmd(opAll, "EXT~ern~", 0, std::move(intern), NewRealArg(5, 2, 108, nullptr, rec), nullptr);
        auto rcap = NewCmd(opAll, "R~ef~CAP~", 0, std::move(temp), std::move(extern_), nullptr);
        auto idnArg = NewArg(5, 0, 12, nullptr, idn);
        idnArg->InSettingsDump = false;
        auto idnCmd = NewCmd(opAll, "*IDN", 0, std::move(rcap), std::move(idnArg), nullptr);
        idnCmd->InSettingsDump = false;
        auto sreCmd = NewCmd(opAll, "*SRE", 0, std::move(idnCmd), NewLIntArg(5, 2, 3, nullptr, 255, 0, sre), nullptr);
        auto stbArg = NewLIntArg(5, 0, 2, nullptr, 255, 0, stb);
        stbArg->InSettingsDump = false;
        auto stbCmd = NewCmd(opAll, "*STB", 0, std::move(sreCmd), std::move(stbArg), nullptr);
        stbCmd->InSettingsDump = false;
        return stbCmd;
    }
};

// The interpreter's process-wide objects over a test tree; every error code
// reported is recorded. Freed again at the end of the scope.
struct TInterpreterRig488 {
    TTestTree488 Tree;
    std::vector<uint16_t> Errors;

    TInterpreterRig488()
    {
        TInterpreter488& in = Interpreter488();
        in.Reset();
        InitRegisters();
        in.InBuf = std::make_unique<TIOBuffer>(InputChannelSize);
        in.OutBuf = std::make_unique<TIOBuffer>(OutputChannelSize);
        in.CmdList = std::make_unique<TCmdList>(Tree.Build());
        in.ErrorReport = [this](uint16_t code, uint16_t info, QByteArray& text) {
            ParserErrorText(code, info, text);
            Errors.push_back(code);
        };
    }
    ~TInterpreterRig488() { Interpreter488().Reset(); }
    TInterpreterRig488(const TInterpreterRig488&) = delete;
    TInterpreterRig488& operator=(const TInterpreterRig488&) = delete;

    TCmdList& List() { return *Interpreter488().CmdList; }
    TRegisters488& Regs() { return *Registers488(); }

    // One message (in one piece), its reply.
    QByteArray Send(const QByteArray& message, uint16_t state = StateRemote)
    {
        QByteArray reply;
        ParseText(List(), *Interpreter488().InBuf, *Interpreter488().OutBuf, message, true, state, reply);
        return reply;
    }
    // One message in the pieces given, end of message with the last.
    QByteArray SendPieces(const std::vector<QByteArray>& pieces, uint16_t state = StateRemote)
    {
        QByteArray reply;
        for (size_t i = 0; i < pieces.size(); ++i)
            ParseText(List(), *Interpreter488().InBuf, *Interpreter488().OutBuf, pieces[i], i + 1 == pieces.size(),
                      state, reply);
        return reply;
    }
};

}  // namespace
