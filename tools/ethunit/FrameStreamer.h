#pragma once
// The sample stream of the simulated measuring unit: UDP frames of 1028
// bytes (frame index and 64 sample sets of reference, test, line and power
// amplifier, big-endian 24-bit words) of a simulated test object, sent to
// 127.0.0.1 at the unit's rate (48828.125 samples per second, one frame per
// 1.31072 ms) or faster.
//
// The test object: two sines of one frequency at the reference and the test
// input with chosen amplitudes (ADC counts) and a phase of the test input
// relative to the reference, Gaussian noise of a chosen RMS on both, and
// optional sines on the line and amplifier channels.
//
// Test knobs: skip frames (a lost frame), send a datagram of another length,
// send a datagram to another port, start at a chosen frame index.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

class TEthUnitSim;

struct TTestObject {
    double Frequency = 50.0;        // Hz
    double RefAmplitude = 1000000;  // peak, ADC counts
    double TestAmplitude = 500000;  // peak, ADC counts
    double Phase = 0.0;             // test input relative to the reference, radians
    double Noise = 0.0;             // RMS noise on both inputs, counts
    double LineAmplitude = 0.0;     // line channel (same frequency), counts
    double AmpAmplitude = 0.0;      // power-amplifier channel (same frequency), counts
};

class TFrameStreamer {
public:
    TFrameStreamer();
    ~TFrameStreamer();
    TFrameStreamer(const TFrameStreamer&) = delete;
    TFrameStreamer& operator=(const TFrameStreamer&) = delete;

    static constexpr double FrameRate = 48828.125 / 64;  // frames per second

    void SetTestObject(const TTestObject& Value);
    TTestObject TestObject() const;
    // Where the frames go (127.0.0.1 and a port).
    void SetTarget(const QByteArray& Host, uint16_t Port);
    // 1 the unit's rate, larger values faster; 0 as fast as possible.
    void SetSpeed(double Factor);
    // Index of the next frame (low 24 bits are sent).
    void SetNextIndex(uint32_t Index);
    uint32_t NextIndex() const;
    void SetNoiseSeed(uint32_t Seed);

    // Streams until Stop (or until MaxFrames were sent, 0 = no limit).
    bool Start(uint64_t MaxFrames = 0);
    void Stop();
    bool Streaming() const { return FRunning.load(); }
    // Waits (real time) until the stream has ended by its frame limit.
    bool WaitFinished(int TimeoutMs) const;
    uint64_t FramesSent() const { return FSent.load(); }

    // Switches the stream with the unit's "UDP 1" / "UDP 0". While the unit is
    // in its AC calibration mode, or a current from outside flows through it,
    // the inputs carry that signal in place of the test object (noise, line
    // and amplifier channels stay the test object's). The unit outlives the
    // streamer.
    void AttachTo(TEthUnitSim& Unit);
    // The test object the next frame is made of.
    TTestObject ActualObject() const;

    // --- knobs (take effect in the running stream) -------------------------
    // The next Count frames are generated but not sent.
    void SkipFrames(int Count);
    // Sends one datagram now, to the target or to AnotherPort.
    bool SendDatagram(const QByteArray& Payload, uint16_t AnotherPort = 0);

    // --- frame generation ------------------------------------------------------
    // The next frame in sequence, in its sent form (1028 bytes).
    QByteArray NextFrame();
    // The samples of the sample set at global sample number k.
    static void SampleSet(const TTestObject& Obj, uint64_t k, double NoiseRef, double NoiseTest,
                          int32_t* Out4);

private:
    void Run(uint64_t MaxFrames);
    void StopLocked();
    bool SendTo(const QByteArray& Payload, uint16_t Port);

    mutable std::mutex FLock;  // object, target, index, generator
    TTestObject FObj;
    std::atomic<TEthUnitSim*> FUnit{nullptr};
    QByteArray FHost{"127.0.0.1"};
    uint16_t FPort = 23451;
    double FSpeed = 1.0;
    uint32_t FIndex = 1;
    uint64_t FSample = 0;
    std::mt19937 FRng{12345};
    int FSkip = 0;

    int FSock = -1;
    std::mutex FCtlLock;  // Start and Stop (called from the unit's thread and others)
    std::thread FThread;
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStop{false};
    std::atomic<uint64_t> FSent{0};
    mutable std::mutex FWaitLock;
    mutable std::condition_variable FWait;
};

// A pcap file (Ethernet, IPv4, UDP) with the given UDP payloads, from
// 127.0.0.1 to 127.0.0.1:Port, IntervalUs apart. False when it cannot be
// written.
bool WriteUDPPcapFile(const QString& FileName, const std::vector<QByteArray>& Payloads,
                      uint16_t Port, uint32_t IntervalUs = 1311);
// The same with an ARP packet (not IP) inserted before payload number
// StrayAt (for tests of packets that are not frames).
bool WriteUDPPcapFileWithStray(const QString& FileName, const std::vector<QByteArray>& Payloads,
                               uint16_t Port, size_t StrayAt);
