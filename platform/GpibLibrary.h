#pragma once
// The GPIB board library as the program calls it: thirteen entry points of a
// plug-in board's driver. No board driver exists on this platform, so the
// program runs on the null library (no board present; every transfer ends in
// the bus time-out status). Tests install a recording fake.
//
// Status words: 0 success, 2 transfer error, 8 bus time-out, 32 end of data.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <vector>

enum : int { gsOK = 0, gsError = 2, gsTimeOut = 8, gsEnd = 32 };

class IGpibLibrary {
public:
    virtual ~IGpibLibrary() = default;
    virtual void Initialize(int OwnAddress, int Level) = 0;
    virtual void SetPort(int BoardNr, int IOAddress) = 0;
    virtual void BoardSelect(int BoardNr) = 0;
    virtual void SetTimeOut(int Ms) = 0;
    virtual void SetOutputEOS(uint8_t First, uint8_t Second) = 0;
    virtual void SetInputEOS(uint8_t Terminator) = 0;
    // Command text (zero-terminated) and its length.
    virtual void Transmit(const char* Text, int Length, int& Status) = 0;
    virtual void Enter(char* Buffer, int MaxCount, int& Count, int Address, int& Status) = 0;
    virtual void SerialPoll(int Address, uint8_t& PollByte, int& Status) = 0;
    virtual void SendArray(const void* Buffer, int Count, int EOI, int& Status) = 0;
    virtual void ReceiveArray(void* Buffer, int Count, int& Received, int& Status) = 0;
    virtual bool ListenerPresent(int Address) = 0;
    // 1 when a board is installed.
    virtual int BoardPresent() = 0;
};

// No board: presence 0, every transfer reports the time-out status and
// transfers nothing.
class TNullGpibLibrary : public IGpibLibrary {
public:
    void Initialize(int, int) override {}
    void SetPort(int, int) override {}
    void BoardSelect(int) override {}
    void SetTimeOut(int) override {}
    void SetOutputEOS(uint8_t, uint8_t) override {}
    void SetInputEOS(uint8_t) override {}
    void Transmit(const char*, int, int& Status) override { Status = gsTimeOut; }
    void Enter(char*, int, int& Count, int, int& Status) override { Count = 0; Status = gsTimeOut; }
    void SerialPoll(int, uint8_t&, int& Status) override { Status = gsTimeOut; }
    void SendArray(const void*, int, int, int& Status) override { Status = gsTimeOut; }
    void ReceiveArray(void*, int, int& Received, int& Status) override { Received = 0; Status = gsTimeOut; }
    bool ListenerPresent(int) override { return false; }
    int BoardPresent() override { return 0; }
};

// A scriptable stand-in for tests: records every call as a text line and
// answers from what the test scripted.
class TFakeGpibLibrary : public IGpibLibrary {
public:
    // Calls in order, e.g. "TRANSMIT UNL UNT MTA LISTEN 5 DATA 'x' 10",
    // "TARRAY 414243 EOI=1", "TIMEOUT 4000", "INPUTEOS 10".
    std::vector<QByteArray> Calls;
    // Data handed out by Enter/ReceiveArray, one entry per call (empty: nothing).
    std::deque<QByteArray> Received;
    // Statuses for the next transfers, one per transfer call; when empty,
    // DefaultStatus.
    std::deque<int> Statuses;
    int DefaultStatus = gsOK;
    uint8_t PollByte = 0;
    int Present = 1;
    bool Listener = true;

    void Initialize(int OwnAddress, int Level) override;
    void SetPort(int BoardNr, int IOAddress) override;
    void BoardSelect(int BoardNr) override;
    void SetTimeOut(int Ms) override;
    void SetOutputEOS(uint8_t First, uint8_t Second) override;
    void SetInputEOS(uint8_t Terminator) override;
    void Transmit(const char* Text, int Length, int& Status) override;
    void Enter(char* Buffer, int MaxCount, int& Count, int Address, int& Status) override;
    void SerialPoll(int Address, uint8_t& PollByte, int& Status) override;
    void SendArray(const void* Buffer, int Count, int EOI, int& Status) override;
    void ReceiveArray(void* Buffer, int Count, int& Received, int& Status) override;
    bool ListenerPresent(int Address) override;
    int BoardPresent() override;

    // The calls that start with Prefix.
    std::vector<QByteArray> CallsOf(const QByteArray& Prefix) const;

private:
    int NextStatus();
};

// The library in use (the null library unless one was installed).
IGpibLibrary& GpibLibrary();
// Installs a library process-wide (nullptr: the null library).
void SetGpibLibrary(IGpibLibrary* ALibrary);

// 16-bit processor port I/O: no port access exists here; the calls are
// logged and reads answer 0.
void PortOutW(uint16_t Port, uint16_t Value);
uint16_t PortInW(uint16_t Port);
