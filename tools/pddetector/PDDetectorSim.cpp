/*
 * Answers request lines from stored values and records what it receives. The setters change those
 * values under FLock, and OnLine, registered with the line server at construction, reads them
 * under the same lock. Start and Stop only pass on to the server, so settings and recorded
 * requests outlast a restart.
 */
#include "tools/pddetector/PDDetectorSim.h"

TPDDetectorSim::TPDDetectorSim()
{
    FServer.SetHandler([this](int client, const QByteArray& line) { OnLine(client, line); });
}

// FServer is declared first and so destroyed last; it is stopped here while the lock and fields
// its handler uses still exist.
TPDDetectorSim::~TPDDetectorSim() { Stop(); }

bool TPDDetectorSim::Start(uint16_t port) { return FServer.Start(port); }

void TPDDetectorSim::Stop() { FServer.Stop(); }

void TPDDetectorSim::SetVersion(const QByteArray& version, bool bare)
{
    std::lock_guard<std::mutex> g(FLock);
    FVersion = version;
    FBareVersion = bare;
}

void TPDDetectorSim::SetCalibrated(bool v)
{
    std::lock_guard<std::mutex> g(FLock);
    FCalibrated = v;
}

void TPDDetectorSim::SetValues(double peakPC, double iecPC, bool withIec)
{
    std::lock_guard<std::mutex> g(FLock);
    // Up to ten significant digits with "." in every locale: 12.5 gives "12.5".
    FPeak = QByteArray::number(peakPC, 'g', 10);
    FIec = QByteArray::number(iecPC, 'g', 10);
    FWithIec = withIec;
}

void TPDDetectorSim::SetValueTexts(const QByteArray& peak, const QByteArray& iec)
{
    std::lock_guard<std::mutex> g(FLock);
    FPeak = peak;
    FIec = iec;
    // Brings the IEC field back after a SetValues call without it.
    FWithIec = true;
}

void TPDDetectorSim::SetSilent(bool v)
{
    std::lock_guard<std::mutex> g(FLock);
    FSilent = v;
}

void TPDDetectorSim::SetSilentOn(const QByteArray& request)
{
    std::lock_guard<std::mutex> g(FLock);
    FSilentOn = request;
}

void TPDDetectorSim::SetDropOn(const QByteArray& request)
{
    std::lock_guard<std::mutex> g(FLock);
    FDropOn = request;
}

QList<QByteArray> TPDDetectorSim::Requests() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FRequests;
}

void TPDDetectorSim::ClearRequests()
{
    std::lock_guard<std::mutex> g(FLock);
    FRequests.clear();
}

void TPDDetectorSim::OnLine(int client, const QByteArray& line)
{
    QByteArray reply;
    bool drop = false;
    {
        std::lock_guard<std::mutex> g(FLock);
        FRequests.append(line);
        // An empty FDropOn means off, so an empty line must not match it. This test precedes the
        // silence tests: a drop works on a silent detector too.
        if (!FDropOn.isEmpty() && line == FDropOn) {
            drop = true;
        } else if (FSilent || (!FSilentOn.isEmpty() && line == FSilentOn)) {
            return;
        } else if (line == "RemoteVersion=?") {
            reply = FBareVersion ? QByteArray(FVersion).replace(".", "") : "RemoteVersion=" + FVersion;
        } else if (line == "PDCalibrateLevel=?") {
            reply = FCalibrated ? QByteArray("PDCalibrateLevel=10.0 pC") : QByteArray("PDCalibrateLevel=");
        } else if (line == "PDQIEC=no") {
            reply = "PDQIEC=no";
        } else if (line == "PDAllValues=?" || line == "PDAllLastPeakValues=?") {
            // Cutting the "?" keeps the request's own name: "PDAllValues=?" becomes
            // "PDAllValues=12.5 pC", then "|3.25 pC".
            reply = line.left(line.size() - 1) + FPeak + " pC";
            if (FWithIec)
                reply += "|" + FIec + " pC";
        } else {
            return;
        }
    }
    // The lock is released by now, so a slow client cannot hold up the setters.
    if (drop) {
        FServer.ShutdownClient(client);
        return;
    }
    FServer.Send(client, reply + "\r\n");
}
