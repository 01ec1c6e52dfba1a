// Replies of GPIB instruments as the links take them: the adapter link's end
// detection on a reply that arrives in arbitrary pieces, and the board link's
// receive of whatever the board library hands back.
//
// Input: one byte for the terminator, one for the piece size, the rest is the
// reply. Properties: a complete reply is a prefix of what arrived, holds no
// terminator, and the terminator follows it at once; an incomplete one is
// left untouched; the board link never returns more than it was given nor
// more than its limit.
// fuzz-libs: links
#include "tests/fuzz/FuzzSupport.h"

#include "links/CommIFaceGPIB.h"
#include "links/CommIFacePrologix.h"
#include "platform/Clock.h"
#include "platform/GpibLibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 8192)
        return 0;
    TFuzzInput in(Data, Size);
    const auto eos = TEndOfSequence(in.Byte() % 7);
    const size_t piece = 1 + in.Byte() % 64;
    const QByteArray reply = in.Rest();
    const QString quoted = FuzzQuote(QString::fromLatin1(reply));

    // Pieces appended until the reply is complete, as the link reads them.
    QByteArray got;
    bool done = false;
    qsizetype pos = 0;
    while (!done && pos < reply.size()) {
        got.append(reply.mid(pos, qsizetype(piece)));
        pos += qsizetype(piece);
        const QByteArray before = got;
        done = PrologixReplyComplete(got, eos);
        if (!done) {
            FUZZ_CHECK(got == before, quoted);
        } else {
            FUZZ_CHECK(before.startsWith(got), quoted);
            // The reply stops at the first terminator; what follows it in
            // the same piece (a second copy) is dropped.
            const QByteArray end = before.mid(got.size());
            const QByteArray term = eos == eosEOILF ? QByteArray("\n") : EOSToString(eos);
            if (eos == eosEOI || eos == eosNone)
                FUZZ_CHECK(end.isEmpty(), quoted);
            else
                FUZZ_CHECK(end.startsWith(term) && !got.contains(term), quoted);
        }
    }

    // The board link's receive.
    static TManualClock clock;
    TScopedClock scoped(clock);
    TFakeGpibLibrary lib;
    SetGpibLibrary(&lib);
    {
        TPC488Controller board;
        TPC488Device dev;
        dev.SetGPIBBoard(&board);
        board.SetEOS(eos);
        lib.Received = {reply};
        QByteArray text;
        dev.ReceiveStr(text);
        FUZZ_CHECK(text.size() <= 1024 && reply.startsWith(text), quoted);
        uint8_t poll = 0;
        lib.PollByte = reply.isEmpty() ? 0 : uint8_t(reply[0]);
        dev.GetSerialPollByte(poll);
        FUZZ_CHECK(poll == lib.PollByte, quoted);
    }
    SetGpibLibrary(nullptr);
    return 0;
}
