#pragma once
// A global state whose Ethernet unit is the simulated unit on loopback.
#include "engine/KQ63xxGlobals.h"
#include "links/TETHDevice.h"
#include "links/TETHDeviceFrames.h"

#include <memory>

// The capture of the simulated unit's frames on loopback: by capture when
// allowed and permitted (of the datagrams to udpPort alone; other programs'
// frames on the loopback adapter are not this unit's), else by the UDP socket.
inline void SetLoopbackCapture(uint16_t udpPort, bool AllowCapture)
{
    SetETHCaptureFactory([AllowCapture, udpPort](TETHDevice& d) -> std::unique_ptr<TETHFrameCapture> {
        auto c = std::make_unique<TETHWinPCapCapture>(d, d.Frames());
        c->PCap().SetAllowCapture(AllowCapture);
        c->PCap().SetCapturePort(udpPort);
        return c;
    });
}

// An Ethernet unit at the simulator on loopback: commands to unitPort,
// frames to udpPort.
inline TETHDevice* NewLoopbackETHDevice(TComponent* Owner, uint16_t unitPort, uint16_t udpPort)
{
    auto* eth = new TETHDevice(Owner);
    eth->SetIPLocalAddress(QStringLiteral("127.0.0.1"));
    eth->SetIPHostAddress(QStringLiteral("127.0.0.1"));
    eth->LanDevice()->SetPort(unitPort);
    eth->SetUDPPort(udpPort);
    eth->SetCalibrationDone(true);
    return eth;
}

// A global state without "/SIM" whose Ethernet unit is the simulator on
// loopback (SetLoopbackCapture, NewLoopbackETHDevice). eth receives the device.
inline TKQGlobalEnvironment LoopbackEnvironment(uint16_t unitPort, uint16_t udpPort, bool AllowCapture, TETHDevice*& eth)
{
    SetLoopbackCapture(udpPort, AllowCapture);
    eth = nullptr;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [unitPort, udpPort, &eth](TComponent* owner) {
        eth = NewLoopbackETHDevice(owner, unitPort, udpPort);
        return eth;
    };
    return env;
}
