#pragma once
// The byte channels of the remote interpreter: every node reads its input
// from a TIOBase and writes its reply into one. TIOBuffer is the ring buffer
// behind the interpreter's input and output channels.
//
// Channels hold 8-bit text and are used by one thread at a time (the remote
// thread); they have no lock.
#include <cstdint>
#include <vector>

// An abstract byte channel. LastByte is the byte the last GetByte returned,
// 0 after a GetByte that found the channel empty. PrevByte is the byte read
// before the last one that was read (a read that found the channel empty
// changes neither it nor that one), 0 when there was none: whether a
// character stands alone or is glued to the one before it.
class TIOBase {
public:
    virtual ~TIOBase() = default;

    uint8_t LastByte = 0;
    uint8_t PrevByte = 0;

    virtual bool IsEmpty() const = 0;
    // False when nothing is available (B and LastByte are then 0).
    virtual bool GetByte(uint8_t& B) = 0;
    // False when the byte was not taken.
    virtual bool PutByte(uint8_t B) = 0;
};

// NrOfElements elements of ElementSize bytes each, indexed from 1, zero-filled.
// An index outside 1..NrOfElements sets ErrorCode 1 and copies nothing.
class TDataArray {
public:
    TDataArray(uint16_t ANrOfElements, uint16_t AElementSize);

    bool GetElement(uint16_t Index, void* Element);
    bool PutElement(uint16_t Index, const void* Element);
    uint16_t GetNrOfElements() const { return FNrOfElements; }
    uint16_t GetElementSize() const { return FElementSize; }

    uint16_t ErrorCode = 0;

    // The element storage (element i starts at (i - 1) * ElementSize).
    uint8_t* Data() { return FData.data(); }

private:
    uint16_t FNrOfElements;
    uint16_t FElementSize;
    std::vector<uint8_t> FData;
};

// A ring buffer of ASize bytes over ASize + 1 one-byte elements (one element
// always stays free). StartI and EndI are the 1-based read and write
// positions; the buffer is empty when they are equal.
class TIOBuffer : public TIOBase {
public:
    // Largest capacity (the element count must fit 16 bits).
    static constexpr uint16_t MaxSize = 0xFFFE;

    // ASize is limited to MaxSize.
    explicit TIOBuffer(uint16_t ASize);

    bool IsEmpty() const override { return StartI == EndI; }
    bool GetByte(uint8_t& B) override;
    bool PutByte(uint8_t B) override;

    // Bytes held, and the most the buffer takes.
    uint16_t Count() const;
    uint16_t Capacity() const { return uint16_t(Buffer.GetNrOfElements() - 1); }
    // Drops what the buffer holds; LastByte becomes 0, as after reading it
    // empty, and PrevByte 0, as before any read.
    void Clear();

    TDataArray Buffer;
    uint16_t StartI = 1;
    uint16_t EndI = 1;

private:
    uint8_t FLastRead = 0;  // the byte the last successful GetByte returned
};
