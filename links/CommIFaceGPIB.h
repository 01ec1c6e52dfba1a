#pragma once
// GPIB links: a board (the controller in the PC) and the devices on its bus.
// A device link is bound to a board link and sends its traffic through it;
// the board addresses the device for every transfer. The PC488 classes work
// through the board library of platform/GpibLibrary.h (the null library on
// this platform: no board present, every transfer times out).
#include "links/CommIFace.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

using TGpibAddress = uint8_t;   // 0..30
enum TPC488BoardNr { pcBoard1, pcBoard2, pcBoard3, pcBoard4 };

// --- board library wrappers (statuses as in platform/GpibLibrary.h) --------
// Transmits a bus command text.
int GpibTransmit(const QByteArray& ACommand);
// Reads up to AMaxCount characters from the device at AAddress into AText.
int GpibEnter(QByteArray& AText, int AMaxCount, int AAddress);
int GpibSerialPoll(int AAddress, uint8_t& APollByte);
int GpibSendArray(const void* ABuffer, int ACount, bool AEOI);
int GpibReceiveArray(void* ABuffer, int ACount, int& AReceived);
bool GpibBoardPresent();
bool GpibListenerPresent(int AAddress);
void GpibInitialize(int AOwnAddress, int ALevel);
void GpibSetPort(int ABoardNr, int AIOAddress);
void GpibBoardSelect(int ABoardNr);
void GpibSetTimeOut(int AMs);
void GpibSetOutputEOS(uint8_t AFirst, uint8_t ASecond);
void GpibSetInputEOS(uint8_t ATerminator);

// Waits AMs milliseconds while events are processed.
void Delay(uint32_t AMs);

class TGpibBase : public TCommIFace {
public:
    explicit TGpibBase(TComponent* AOwner = nullptr) : TCommIFace(AOwner) {}
    QString ClassName() const override { return QStringLiteral("TGpibBase"); }

    TGpibAddress GPIBAddress() const { return FGPIBAddress; }
    // Assert remote enable with every send.
    bool SendWithREN = false;

    virtual void SetGPIBAddress(TGpibAddress Value) { FGPIBAddress = Value; }
    virtual void GetSerialPollByte(uint8_t& AByte) = 0;
    virtual void SetSerialPollByte(uint8_t AByte) = 0;

    // "GPIBAddress" and "SendWithREN"; each key defaults to the current value.
    void LoadSettings(const QString& AIniFile, const QString& ASection) override;
    void StoreSettings(const QString& AIniFile, const QString& ASection) override;

private:
    TGpibAddress FGPIBAddress = 0;
};

class TGpibBoard : public TGpibBase {
public:
    explicit TGpibBoard(TComponent* AOwner = nullptr) : TGpibBase(AOwner) {}
    QString ClassName() const override { return QStringLiteral("TGpibBoard"); }
    void GetSerialPollByte(uint8_t& AByte) override { AByte = 0; }
    void SetSerialPollByte(uint8_t) override {}
};

class TGpibDevice : public TGpibBase {
public:
    explicit TGpibDevice(TComponent* AOwner = nullptr);
    ~TGpibDevice() override;
    QString ClassName() const override { return QStringLiteral("TGpibDevice"); }

    TGpibBoard* GPIBBoard() const { return FBoard; }
    // Follows the board's destruction (the reference is cleared).
    void SetGPIBBoard(TGpibBoard* ABoard);

    void Open(bool WithPing = false) override;
    // Through the board; without a board error 12 (AByte unchanged).
    void GetSerialPollByte(uint8_t& AByte) override;
    void SetSerialPollByte(uint8_t AByte) override;

protected:
    // Stores the board without following its destruction.
    void StoreBoard(TGpibBoard* ABoard) { FBoard = ABoard; }
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TGpibBoard* FBoard = nullptr;
};

// A PC488 board. Its transfers act for Device (the device that opened last,
// the controller itself before): they use Device's address, time-out and line
// end and report through Device's Error.
class TPC488Controller : public TGpibBoard {
public:
    explicit TPC488Controller(TComponent* AOwner = nullptr) : TGpibBoard(AOwner) {}
    QString ClassName() const override { return QStringLiteral("TPC488Controller"); }

    TPC488BoardNr BoardNr() const { return FBoardNr; }
    virtual void SetBoardParams(TPC488BoardNr ABoardNr);
    uint16_t IOAddress = 696;
    TGpibBase* Device() const { return FDevice ? FDevice : const_cast<TPC488Controller*>(this); }
    void SetDevice(TGpibBase* ADevice) { FDevice = ADevice; }

    void Open(bool WithPing = false) override;
    void Close(bool ForceIt = false) override;
    bool Present() override;
    void SendStr(const QByteArray& AString) override;
    void ReceiveStr(QByteArray& AString) override;
    void SendData(const void* Rec, uint16_t& MaxLength) override;
    void ReceiveData(void* Rec, uint16_t& MaxLength) override;
    void GetSerialPollByte(uint8_t& AByte) override;

    // Base keys and "BoardNr", "IOAddress".
    void LoadSettings(const QString& AIniFile, const QString& ASection) override;
    void StoreSettings(const QString& AIniFile, const QString& ASection) override;

    // The bus command that sends AString to the device: addressing, the text
    // in apostrophes (apostrophes doubled) and the suffix of the device's EOS.
    static QByteArray SendCommand(const QByteArray& AString, int AAddress, TEndOfSequence AEOS, bool AWithREN);

protected:
    void StoreBoardNr(TPC488BoardNr ABoardNr) { FBoardNr = ABoardNr; }

private:
    TPC488BoardNr FBoardNr = pcBoard1;
    TGpibBase* FDevice = nullptr;
};

// A device behind a PC488 board; without a controller (none set, or the one
// set was freed) every operation reports error 13.
class TPC488Device : public TGpibDevice {
public:
    explicit TPC488Device(TComponent* AOwner = nullptr);
    ~TPC488Device() override;
    QString ClassName() const override { return QStringLiteral("TPC488Device"); }

    TPC488Controller* GPIBBoard() const { return FController; }
    virtual void SetGPIBBoard(TPC488Controller* AController);

    void Open(bool WithPing = false) override;
    void Close(bool ForceIt = false) override;
    void SendStr(const QByteArray& AString) override;
    void ReceiveStr(QByteArray& AString) override;
    void SendData(const void* Rec, uint16_t& MaxLength) override;
    void ReceiveData(void* Rec, uint16_t& MaxLength) override;
    bool Present() override;
    // Writes the board's serial poll answer (I/O port IOAddress + 3).
    void SetSerialPollByte(uint8_t AByte) override;

protected:
    // A freed controller is forgotten (the device then reports error 13).
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TPC488Controller* FController = nullptr;
};
