#pragma once
// A simulated partial-discharge detector software: its text protocol (lines
// ending in CR LF) on a TCP port of 127.0.0.1.
//
//   "RemoteVersion=?"        -> "RemoteVersion=7.3.0.0" (or the bare "7300")
//   "PDCalibrateLevel=?"     -> "PDCalibrateLevel=10.0 pC" when calibrated,
//                               "PDCalibrateLevel=" when not
//   "PDQIEC=no"              -> "PDQIEC=no"
//   "PDAllValues=?"          -> "PDAllValues=<peak> pC|<iec> pC"
//   "PDAllLastPeakValues=?"  -> the same with its own name (versions 7300 and up)
// Any other line gets no reply. Every received line is recorded.
//
// Knobs: the version (old or new) and a bare or prefixed version reply,
// calibrated or not, values with or without the IEC part, non-numeric value
// fields, silence, no reply to one chosen request (the others answer), a
// close when a chosen request arrives, refused connections (Stop, then Start
// again on the same port).
#include "tools/ethunit/LineServer.h"

#include <QByteArray>
#include <QList>

#include <mutex>

class TPDDetectorSim {
public:
    TPDDetectorSim();
    ~TPDDetectorSim();
    TPDDetectorSim(const TPDDetectorSim&) = delete;
    TPDDetectorSim& operator=(const TPDDetectorSim&) = delete;

    bool Start(uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return FServer.Port(); }

    // "7.3.0.0" style version text; a bare reply leaves the "RemoteVersion=" off.
    void SetVersion(const QByteArray& version, bool bare = false);
    void SetCalibrated(bool v);
    // Values in picocoulombs; without the IEC part the reply has no "|".
    void SetValues(double peakPC, double iecPC, bool withIec = true);
    // Replaces the value fields by these texts (non-numeric fields).
    void SetValueTexts(const QByteArray& peak, const QByteArray& iec);
    void SetSilent(bool v);
    // This request gets no reply (recorded as every line); empty: off.
    void SetSilentOn(const QByteArray& request);
    // Closes the connection when this request arrives (before any reply).
    void SetDropOn(const QByteArray& request);

    QList<QByteArray> Requests() const;
    void ClearRequests();
    int ConnectionCount() const { return FServer.AcceptCount(); }
    int ClientCount() const { return FServer.ClientCount(); }

private:
    void OnLine(int client, const QByteArray& line);

    TLineServer FServer;
    mutable std::mutex FLock;
    QByteArray FVersion = "7.3.0.0";
    bool FBareVersion = false;
    bool FCalibrated = true;
    QByteArray FPeak = "12.5";
    QByteArray FIec = "3.25";
    bool FWithIec = true;
    bool FSilent = false;
    QByteArray FSilentOn;
    QByteArray FDropOn;
    QList<QByteArray> FRequests;
};
