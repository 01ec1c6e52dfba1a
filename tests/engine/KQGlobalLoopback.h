#pragma once
// A global state whose Ethernet unit is the simulated unit on loopback.
#include "engine/KQ63xxGlobals.h"
#include "links/TETHDevice.h"
#include "links/TETHDeviceFrames.h"

#include <memory>

// A global state without "/SIM" whose Ethernet unit is the simulator on
// loopback: commands to unitPort, frames to udpPort, by capture when allowed
// and permitted (of the datagrams to udpPort alone), else by the UDP socket.
// eth receives the device.
inline TKQGlobalEnvironment LoopbackEnvironment(uint16_t unitPort, uint16_t udpPort, bool AllowCapture, TETHDevice*& eth)
{
    SetETHCaptureFactory([AllowCapture, udpPort](TETHDevice& d) -> std::unique_ptr<TETHFrameCapture> {
        auto c = std::make_unique<TETHWinPCapCapture>(d, d.Frames());
        c->PCap().SetAllowCapture(AllowCapture);
        // Other programs' frames on the loopback adapter are not this
        // unit's: the capture takes the test's port alone.
        c->PCap().SetCapturePort(udpPort);
        return c;
    });
    eth = nullptr;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [unitPort, udpPort, &eth](TComponent* owner) {
        eth = new TETHDevice(owner);
        eth->SetIPLocalAddress(QStringLiteral("127.0.0.1"));
        eth->SetIPHostAddress(QStringLiteral("127.0.0.1"));
        eth->LanDevice()->SetPort(unitPort);
        eth->SetUDPPort(udpPort);
        eth->SetCalibrationDone(true);
        return eth;
    };
    return env;
}
