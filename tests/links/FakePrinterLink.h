#pragma once
// A panel printer's link for tests: records every byte written (WriteCh one
// byte, SendStr a whole raster line), hands out status bytes injected by the
// test one per ReadCh and reports presence (the clear-to-send line) as set.
// Thread-safe: the printer's thread writes and reads, the test injects.
#include "links/CommIFace.h"

#include <QByteArray>

#include <atomic>
#include <deque>
#include <mutex>

class TFakePrinterLink : public TCommIFace {
public:
    std::atomic<bool> CTS{true};

    void Inject(const QByteArray& Status)
    {
        std::lock_guard<std::mutex> l(FLock);
        for (char c : Status)
            FInbound.push_back(c);
    }
    QByteArray Written() const
    {
        std::lock_guard<std::mutex> l(FLock);
        return FWritten;
    }
    int Lines() const
    {
        std::lock_guard<std::mutex> l(FLock);
        return FLines;
    }
    int Polls() const
    {
        std::lock_guard<std::mutex> l(FLock);
        return FPolls;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> l(FLock);
        FWritten.clear();
        FLines = 0;
    }

    void Open(bool) override { TCommIFace::Open(); }
    void Close(bool ForceIt) override { TCommIFace::Close(ForceIt); }
    bool Present() override { return CTS.load(); }
    void ReadCh(char& ch) override
    {
        std::lock_guard<std::mutex> l(FLock);
        ++FPolls;
        if (FInbound.empty()) {
            Error(ceTimeOut);
            return;
        }
        ch = FInbound.front();
        FInbound.pop_front();
        Error(ceOK);
    }
    void WriteCh(char ch) override
    {
        std::lock_guard<std::mutex> l(FLock);
        FWritten.append(ch);
        Error(ceOK);
    }
    void SendStr(const QByteArray& s) override
    {
        std::lock_guard<std::mutex> l(FLock);
        FWritten.append(s);
        ++FLines;
        Error(ceOK);
    }

private:
    mutable std::mutex FLock;
    std::deque<char> FInbound;
    QByteArray FWritten;
    int FLines = 0;
    int FPolls = 0;
};
