/*
 * Gives links a default behaviour that moves no data: operations succeed or do nothing, and lines
 * are only traced. The state fields are relaxed atomics, so another thread reads each value whole
 * but may not infer from one that a different one has already changed.
 */
#include "links/CommIFace.h"

#include "core/Format.h"
#include "core/LogFile.h"
#include "platform/Clock.h"

QByteArray EOSToString(TEndOfSequence AEOS)
{
    switch (AEOS) {
    case eosCR: return QByteArray("\r");
    case eosLF: return QByteArray("\n");
    case eosCRLF: return QByteArray("\r\n");
    case eosEOI: return QByteArray();
    case eosEOILF: return QByteArray("\n");
    case eosEOT: return QByteArray("\x04");
    case eosNone: return QByteArray();
    }
    return QByteArray();
}

TCommIFace::TCommIFace(TComponent* AOwner)
    : TComponent(AOwner),
      FDbgInpQueue(std::make_unique<TStrQueueList>()),
      FDbgOutQueue(std::make_unique<TStrQueueList>())
{
}

// Defined here because the header only forward-declares TStrQueueList, and unique_ptr needs the
// full type to delete it.
TCommIFace::~TCommIFace() = default;

void TCommIFace::Error(uint16_t AnErrorCode)
{
    FErrorCode.store(AnErrorCode, std::memory_order_relaxed);
}

void TCommIFace::Open(bool /*WithPing*/)
{
    FOpenTicks.store(::TickCount(), std::memory_order_relaxed);
    SetIsOpen(true);
}

void TCommIFace::Close(bool /*ForceIt*/)
{
    SetIsOpen(false);
    // A caller that wants the last error must read it before closing.
    FErrorCode.store(0, std::memory_order_relaxed);
}

bool TCommIFace::ClearBuff()
{
    return true;
}

void TCommIFace::ReadCh(char& /*ch*/)
{
}

void TCommIFace::WriteCh(char /*ch*/)
{
}

QString TCommIFace::TraceLine(const QByteArray& AString) const
{
    // The elapsed time is a 32-bit tick difference; a link that was never
    // opened stamps its lines with the full tick count.
    const uint32_t elapsed = ::TickCount() - OpenTicks();
    // The unsigned difference survives a wrap of the counter: opened at 4294967290 and read at 10,
    // it gives 16, printed as 0000000016. Widening to 64 bits keeps large values from turning
    // negative.
    return Format(QStringLiteral("%.10d: %s"), int64_t(elapsed), AString);
}

void TCommIFace::SendStr(const QByteArray& AString)
{
    // CR LF is added here whatever EOS is set to; ReceiveStr queues its line without one.
    if (Output() != 0)
        FDbgOutQueue->Push(TraceLine(AString) + QStringLiteral("\r\n"));
}

void TCommIFace::ReceiveStr(QByteArray& AString)
{
    if (Input() != 0)
        FDbgInpQueue->Push(TraceLine(AString));
}

void TCommIFace::SendData(const void* /*Rec*/, uint16_t& MaxLength)
{
    MaxLength = 0;
}

void TCommIFace::ReceiveData(void* /*Rec*/, uint16_t& MaxLength)
{
    MaxLength = 0;
}

bool TCommIFace::Present()
{
    return true;
}

void TCommIFace::Sleep(uint32_t ms)
{
    Clock().Sleep(ms);
}

void TCommIFace::LoadSettings(const QString& /*AIniFile*/, const QString& /*ASection*/)
{
}

void TCommIFace::StoreSettings(const QString& /*AIniFile*/, const QString& /*ASection*/)
{
}

void TCommIFace::SetEOS(TEndOfSequence Value)
{
    FEOS.store(Value, std::memory_order_relaxed);
}
