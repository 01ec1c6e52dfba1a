#pragma once
// Little-endian field access for the fixed records of the code and definition
// files (instructions, headers, array specs, symbol entries). Every field is
// written and read explicitly at its offset; no struct is ever copied as
// bytes.
#include <QByteArray>

#include <bit>
#include <cstdint>
#include <cstring>

inline void PutU8(uint8_t* Rec, int Off, uint8_t V)
{
    Rec[Off] = V;
}
inline void PutU16(uint8_t* Rec, int Off, uint16_t V)
{
    Rec[Off] = uint8_t(V);
    Rec[Off + 1] = uint8_t(V >> 8);
}
inline void PutI32(uint8_t* Rec, int Off, int32_t V)
{
    const uint32_t u = uint32_t(V);
    for (int i = 0; i < 4; ++i)
        Rec[Off + i] = uint8_t(u >> (8 * i));
}
inline void PutF64(uint8_t* Rec, int Off, double V)
{
    const uint64_t u = std::bit_cast<uint64_t>(V);
    for (int i = 0; i < 8; ++i)
        Rec[Off + i] = uint8_t(u >> (8 * i));
}
// A length byte at Off followed by up to MaxLen characters (cut).
inline void PutShortString(uint8_t* Rec, int Off, const QByteArray& S, int MaxLen)
{
    const int n = int(S.size() < MaxLen ? S.size() : MaxLen);
    Rec[Off] = uint8_t(n);
    if (n > 0)
        std::memcpy(Rec + Off + 1, S.constData(), size_t(n));
}

inline uint8_t GetU8(const uint8_t* Rec, int Off)
{
    return Rec[Off];
}
inline uint16_t GetU16(const uint8_t* Rec, int Off)
{
    return uint16_t(Rec[Off] | Rec[Off + 1] << 8);
}
inline int32_t GetI32(const uint8_t* Rec, int Off)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= uint32_t(Rec[Off + i]) << (8 * i);
    return int32_t(u);
}
inline double GetF64(const uint8_t* Rec, int Off)
{
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= uint64_t(Rec[Off + i]) << (8 * i);
    return std::bit_cast<double>(u);
}
// The length byte at Off and that many characters, the length limited to MaxLen.
inline QByteArray GetShortString(const uint8_t* Rec, int Off, int MaxLen)
{
    int n = Rec[Off];
    if (n > MaxLen)
        n = MaxLen;
    return QByteArray(reinterpret_cast<const char*>(Rec + Off + 1), n);
}

// Reads fixed-size pieces off a byte array from the front; a piece that the
// data does not hold any more fails and leaves the position unchanged.
class TSeqByteReader {
public:
    explicit TSeqByteReader(const QByteArray& Data) : FData(Data) {}
    qsizetype Left() const { return FData.size() - FPos; }
    // Pointer to the next N bytes, advancing over them; null when fewer are left.
    const uint8_t* Take(qsizetype N)
    {
        if (N < 0 || N > Left())
            return nullptr;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(FData.constData()) + FPos;
        FPos += N;
        return p;
    }

private:
    const QByteArray& FData;
    qsizetype FPos = 0;
};
