// The remote interpreter's command list over a tree with every argument type,
// fed messages of arbitrary bytes split at arbitrary points.
//
// Input: repeated groups of one control byte (low two bits: pieces - 1; bit 2:
// local state) and, per piece, a length byte (200 and above: (n - 200) * 40
// bytes) and the piece's bytes. The pieces of a group make one message; the
// last one carries the end of the message.
//
// Properties: the channels never hold more than they can; after every
// complete message the list is back at the root, both channels are empty and
// no node keeps partial input or reply; the same messages each sent in one
// piece give the same replies, errors, callbacks and registers; the settings
// dump changes no register, and sent to a fresh interpreter it sets values
// that dump the same text again.
// fuzz-libs: remote
#include "tests/fuzz/FuzzSupport.h"

#include "tests/remote/TestTree488.h"

#include <vector>

namespace {

struct TMessage {
    std::vector<QByteArray> Pieces;
    uint16_t State = StateRemote;
    QByteArray Whole() const
    {
        QByteArray w;
        for (const QByteArray& p : Pieces)
            w += p;
        return w;
    }
};

struct TOutcome {
    QByteArray Replies;
    std::vector<uint16_t> Errors;
    std::vector<std::pair<int32_t, bool>> Calls;
    std::vector<uint16_t> Registers;
    QByteArray Dump;
};

std::vector<uint16_t> RegisterWords()
{
    std::vector<uint16_t> w;
    TRegisters488& r = *Registers488();
    for (TRegister488* reg : {&r.STB, &r.ESR, &r.ISR, &r.CMR, &r.EXR, &r.DDR, &r.QYR}) {
        w.push_back(reg->GetRegister());
        w.push_back(reg->GetMask());
    }
    return w;
}

QString Quoted(const QByteArray& text) { return FuzzQuote(QString::fromLatin1(text)); }

void CheckChannel(const TIOBuffer& b, const QByteArray& message)
{
    FUZZ_CHECK(b.Count() <= b.Capacity(), Quoted(message));
    FUZZ_CHECK(b.StartI >= 1 && b.StartI <= b.Buffer.GetNrOfElements(), Quoted(message));
    FUZZ_CHECK(b.EndI >= 1 && b.EndI <= b.Buffer.GetNrOfElements(), Quoted(message));
}

void CheckNodesIdle(TCommandBase* first, const QByteArray& message)
{
    for (TCommandBase* n = first; n; n = n->Next()) {
        FUZZ_CHECK(n->InOutString.isEmpty(), Quoted(message) + QStringLiteral(" node ") + QString::fromLatin1(n->Ident()));
        CheckNodesIdle(n->SubCmd(), message);
    }
}

QByteArray Dump(TInterpreterRig488& rig)
{
    TIOBuffer temp(100);
    QByteArray dump;
    uint16_t count = 0;
    rig.List().GetSettings(dump, count, 7, &temp);
    FUZZ_CHECK(count == uint16_t(std::min<qsizetype>(dump.size(), 0xFFFF)), Quoted(dump));
    return dump;
}

// Runs the messages; Split: in their pieces, else each in one piece.
TOutcome Run(const std::vector<TMessage>& messages, bool split)
{
    TOutcome o;
    TInterpreterRig488 rig;
    TIOBuffer& in = *Interpreter488().InBuf;
    TIOBuffer& out = *Interpreter488().OutBuf;
    for (const TMessage& m : messages) {
        const QByteArray whole = m.Whole();
        if (split) {
            for (size_t i = 0; i < m.Pieces.size(); ++i) {
                ParseText(rig.List(), in, out, m.Pieces[i], i + 1 == m.Pieces.size(), m.State, o.Replies);
                CheckChannel(in, whole);
                CheckChannel(out, whole);
            }
        } else {
            ParseText(rig.List(), in, out, whole, true, m.State, o.Replies);
        }
        o.Replies += '\n';
        FUZZ_CHECK(rig.List().AtRoot(), Quoted(whole));
        FUZZ_CHECK(in.IsEmpty() && in.LastByte == 0 && out.IsEmpty(), Quoted(whole));
        CheckNodesIdle(rig.List().First(), whole);
    }
    o.Errors = rig.Errors;
    o.Calls = rig.Tree.Calls;
    o.Registers = RegisterWords();
    o.Dump = Dump(rig);
    FUZZ_CHECK(RegisterWords() == o.Registers, QStringLiteral("the settings dump changed a register"));
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 8192)
        return 0;
    TFuzzInput input(Data, Size);
    std::vector<TMessage> messages;
    while (!input.Empty() && messages.size() < 16) {
        const uint8_t ctl = input.Byte();
        TMessage m;
        m.State = (ctl & 4) ? StateLocal : StateRemote;
        const int pieces = 1 + (ctl & 3);
        for (int i = 0; i < pieces; ++i) {
            const uint8_t n = input.Byte();
            m.Pieces.push_back(input.Bytes(n < 200 ? n : size_t(n - 200) * 40));
        }
        messages.push_back(m);
    }

    const TOutcome split = Run(messages, true);
    const TOutcome whole = Run(messages, false);
    const auto replies = [&] { return Quoted(split.Replies) + QStringLiteral(" vs ") + Quoted(whole.Replies); };
    FUZZ_CHECK(split.Replies == whole.Replies, replies());
    FUZZ_CHECK(split.Errors == whole.Errors, replies());
    FUZZ_CHECK(split.Calls == whole.Calls, replies());
    FUZZ_CHECK(split.Registers == whole.Registers, replies());
    FUZZ_CHECK(split.Dump == whole.Dump, Quoted(split.Dump));

    // The dump sent back sets the values it lists.
    TMessage back;
    back.Pieces.push_back(split.Dump);
    const TOutcome again = Run({back}, true);
    FUZZ_CHECK(again.Errors.empty(), Quoted(split.Dump));
    FUZZ_CHECK(again.Dump == split.Dump, Quoted(split.Dump) + QStringLiteral(" -> ") + Quoted(again.Dump));
    return 0;
}
