#pragma once
// Shared by the fuzz targets: the property check that stops the run, and a
// reader that takes structured values off the fuzzer's bytes.
//
// Every target is started with a QCoreApplication, the numeric "C" locale
// and the process-wide formats reset (LLVMFuzzerInitialize in
// FuzzSupport.cpp); a target that needs more sets it up in FuzzSetUp(),
// which it may define (a weak default does nothing).
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A property that fails is a finding: the message goes to stderr and the run
// stops with the input kept as its reproducer.
[[noreturn]] void FuzzFail(const char* File, int Line, const char* Cond, const QString& Detail);
#define FUZZ_CHECK(cond, detail)                                  \
    do {                                                          \
        if (!(cond))                                              \
            FuzzFail(__FILE__, __LINE__, #cond, QString(detail)); \
    } while (0)

// Optional per-target set-up, run once after the application object exists.
void FuzzSetUp();

// Takes values off the input from the front; past the end every value is 0
// and every text empty, so a harness needs no length checks.
class TFuzzInput {
public:
    TFuzzInput(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
    bool Empty() const { return FPos >= FSize; }
    size_t Left() const { return FPos < FSize ? FSize - FPos : 0; }
    uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    uint16_t U16() { return uint16_t(Byte() << 8 | Byte()); }
    uint32_t U32() { return uint32_t(U16()) << 16 | U16(); }
    bool Bool() { return Byte() & 1; }
    // Up to N bytes (fewer at the end).
    QByteArray Bytes(size_t N)
    {
        const size_t n = N < Left() ? N : Left();
        QByteArray b(reinterpret_cast<const char*>(FData + FPos), qsizetype(n));
        FPos += n;
        return b;
    }
    // A text of at most MaxLen bytes ending before a 0 byte (the 0 is eaten).
    QByteArray Line(size_t MaxLen = 4096)
    {
        QByteArray b;
        while (!Empty() && size_t(b.size()) < MaxLen) {
            const uint8_t c = Byte();
            if (c == 0)
                break;
            b.append(char(c));
        }
        return b;
    }
    QByteArray Rest() { return Bytes(Left()); }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// Quoted form of a text for a finding's message (control characters escaped).
QString FuzzQuote(const QString& Text);
