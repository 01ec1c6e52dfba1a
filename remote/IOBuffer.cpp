/*
 * Carries bytes through a ring whose read and write positions run from 1 and go back to 1 after
 * the last element; equal positions mean empty, so PutByte refuses the byte that would make them
 * equal.
 */
#include "remote/IOBuffer.h"

#include <algorithm>
#include <cstring>

TDataArray::TDataArray(uint16_t ANrOfElements, uint16_t AElementSize)
    : FNrOfElements(ANrOfElements), FElementSize(AElementSize),
      FData(size_t(ANrOfElements) * AElementSize, 0)
{
}

bool TDataArray::GetElement(uint16_t Index, void* Element)
{
    if (Index < 1 || Index > FNrOfElements) {
        ErrorCode = 1;
        return false;
    }
    std::memcpy(Element, FData.data() + size_t(Index - 1) * FElementSize, FElementSize);
    return true;
}

bool TDataArray::PutElement(uint16_t Index, const void* Element)
{
    if (Index < 1 || Index > FNrOfElements) {
        ErrorCode = 1;
        return false;
    }
    std::memcpy(FData.data() + size_t(Index - 1) * FElementSize, Element, FElementSize);
    return true;
}

// ASize 4 gives 5 elements; the cut to MaxSize comes before the + 1, which would otherwise wrap
// 0xFFFF to 0.
TIOBuffer::TIOBuffer(uint16_t ASize) : Buffer(uint16_t(std::min(ASize, MaxSize) + 1), 1) {}

bool TIOBuffer::GetByte(uint8_t& B)
{
    if (StartI == EndI) {
        B = 0;
        LastByte = 0;
        return false;
    }
    B = Buffer.Data()[StartI - 1];
    LastByte = B;
    // Must come before FLastRead takes B, or PrevByte would be the byte just read.
    PrevByte = FLastRead;
    FLastRead = B;
    StartI = StartI >= Buffer.GetNrOfElements() ? 1 : uint16_t(StartI + 1);
    return true;
}

bool TIOBuffer::PutByte(uint8_t B)
{
    const uint16_t next = EndI >= Buffer.GetNrOfElements() ? 1 : uint16_t(EndI + 1);
    if (next == StartI)
        return false;  // full: ASize bytes held
    Buffer.Data()[EndI - 1] = B;
    EndI = next;
    return true;
}

uint16_t TIOBuffer::Count() const
{
    const int n = int(EndI) - int(StartI);
    // With 5 elements, StartI 4 and EndI 2 give -2, so 3 bytes are held.
    return uint16_t(n >= 0 ? n : n + Buffer.GetNrOfElements());
}

void TIOBuffer::Clear()
{
    StartI = EndI;
    LastByte = 0;
    PrevByte = 0;
    FLastRead = 0;
}
