#pragma once
// A FireWire bus for tests: nodes with identifiers and a register space, a
// settable cycle timer, scripted transaction failures, bus resets on demand,
// plug events, and isochronous channels: a listening channel is fed buffer
// contents by the test, a talking channel collects what is sent, one buffer per
// credit the test grants (so nothing runs faster than the test reads).
#include "platform/FireWireKit.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

class TFakeFireWireKit : public IFireWireKit {
public:
    TFakeFireWireKit() = default;
    ~TFakeFireWireKit() override;

    // --- nodes -------------------------------------------------------------
    void AddNode(int DeviceNr, uint32_t GuidHigh, uint32_t GuidLow);
    void RemoveNode(int DeviceNr);
    bool FailDeviceList = false;
    TFWDriverInfo Info{2, 1, 17, 3, false, false};

    // Register space: the 4 bytes at High:Low as they travel on the bus.
    void SetRegister(int DeviceNr, uint32_t High, uint32_t Low, uint32_t BusValue);
    struct TWrite {
        int DeviceNr;
        uint32_t High, Low, BusValue;
    };
    std::vector<TWrite> Writes() const;
    void ClearWrites();
    int Reads() const;
    // The next transaction fails with Code, or moves only Bytes bytes.
    void FailNextTransfer(uint32_t Code);
    void ShortNextTransfer(uint32_t Bytes);

    // --- cycle timer, resets, controller, plug events -------------------------
    void SetCycleTime(uint32_t Value);
    void FailCycleTime(bool Fail);
    std::vector<uint32_t> BusResets() const;  // flags of each reset asked for
    void SignalBusReset();                    // wakes every WaitForBusReset
    int BusResetWaiters() const;
    std::vector<bool> HostControllerStates() const;
    // Posts 537 (arrival or removal, the path as text) to the registered windows.
    void Plug(const QString& Path, bool Arrival);

    // --- isochronous ------------------------------------------------------------
    // The next listening buffer on Channel gets Bytes (cut to its size) and Status.
    void FeedListen(uint32_t Channel, const std::vector<uint8_t>& Bytes, uint32_t Status = 0);
    // Lets Buffers more buffers of the talking Channel complete.
    void GrantTalk(uint32_t Channel, uint32_t Buffers);
    // What a talking channel sent (the transferred bytes of each buffer, in order).
    std::vector<std::vector<uint8_t>> Sent(uint32_t Channel) const;
    // Waits (up to TimeoutMs of real time) until Channel sent Count buffers.
    bool WaitSent(uint32_t Channel, size_t Count, int TimeoutMs) const;
    // Waits until every fed buffer of Channel was taken.
    bool WaitFedTaken(uint32_t Channel, int TimeoutMs) const;
    int OpenChannels() const;
    TFWIsoResources LastResources() const;
    uint32_t LastStartCycleTime() const;

    // IFireWireKit
    bool CreateDeviceList() override;
    std::unique_ptr<IFWDeviceClient> NewClient() override;
    bool RegisterDeviceNotification(HWND Window) override;
    void UnregisterDeviceNotification(HWND Window) override;
    uint32_t SetHostControllerState(bool Enable) override;

private:
    friend class TFakeFWClient;
    struct TNode {
        uint32_t GuidHigh = 0, GuidLow = 0;
        std::map<uint64_t, uint32_t> Registers;
    };
    struct TFeed {
        std::vector<uint8_t> Bytes;
        uint32_t Status = 0;
    };
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::map<int, TNode> FNodes;
    std::vector<TWrite> FWrites;
    int FReads = 0;
    uint32_t FFailNext = 0, FShortNext = 0;
    bool FShortPending = false;
    uint32_t FCycleTime = 0;
    bool FFailCycleTime = false;
    std::vector<uint32_t> FBusResets;
    uint64_t FResetGeneration = 0;
    int FResetWaiters = 0;
    std::vector<bool> FControllerStates;
    std::vector<HWND> FWindows;
    std::map<uint32_t, std::deque<TFeed>> FFeeds;
    std::map<uint32_t, uint32_t> FTalkCredits;
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> FSent;
    int FOpenChannels = 0;
    TFWIsoResources FLastResources;
    uint32_t FLastStartCycle = 0;
};
