// The settings keys of the links the link set-up dialog edits: any settings
// file through the readers of the RS-232 link, the TCP server and the GPIB
// device.
//
// Properties: every value read is one the link can hold (port ordinal
// 0..19, baud rate 1..4000000, data bits 5..8, stop bits 0..2, parity and
// handshake ordinals, a terminator ordinal, TCP port 0..65535, GPIB address
// 0..30 on device and board, time-outs 100 ms); writing the links and
// reading the result into fresh links gives the same values and list.
// fuzz-libs: links
#include "tests/fuzz/FuzzSupport.h"

#include "links/CommIFaceGPIB.h"
#include "links/CommIFaceRS232.h"
#include "links/LANServerLink.h"
#include "links/LinkSettings.h"
#include "platform/IniFile.h"

namespace {

struct TServer : ILANServerLink {
    int FPort = 4711;
    TEndOfSequence FEOS = eosCRLF;
    QString LinkName() const override { return QStringLiteral("LANServer"); }
    int Port() const override { return FPort; }
    void SetPort(int Value) override { FPort = Value; }
    QString LocalAddress() const override { return QStringLiteral("127.0.0.1"); }
    TEndOfSequence EOS() const override { return FEOS; }
    void SetEOS(TEndOfSequence Value) override { FEOS = Value; }
};

struct TLinks {
    TRS232Device Rs;
    TServer Lan;
    TPC488Controller Board;
    TPC488Device Gpib;
    QStringList List{QStringLiteral("127.0.0.1")};
    TLinks()
    {
        Rs.SetName(QStringLiteral("RS232Device"));
        Gpib.SetName(QStringLiteral("GPIBDevice"));
        Gpib.SetGPIBBoard(&Board);
    }
    void Read(const TIniFile& Ini)
    {
        ReadRS232LinkSettings(Ini, Rs);
        ReadLANServerSettings(Ini, Lan, List);
        ReadGPIBLinkSettings(Ini, Gpib);
    }
    void Write(TIniFile& Ini) const
    {
        WriteRS232LinkSettings(Ini, Rs);
        WriteLANServerSettings(Ini, Lan, List);
        WriteGPIBLinkSettings(Ini, Gpib);
    }
    QString Values() const
    {
        return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 | %8 | %9 %10")
            .arg(int(Rs.ComPort())).arg(Rs.BaudRate()).arg(Rs.DataBits()).arg(Rs.StopBits())
            .arg(int(Rs.Parity())).arg(int(Rs.Protocol())).arg(int(Rs.EOS()))
            .arg(Lan.Port())
            .arg(Gpib.GPIBAddress()).arg(Board.GPIBAddress());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TIniFile ini;
    ini.SetText(TIniFile::DecodeBytes(QByteArray(reinterpret_cast<const char*>(Data), qsizetype(Size))));
    TLinks a;
    a.Read(ini);
    const QString v = a.Values();
    FUZZ_CHECK(a.Rs.ComPort() >= rsCOM1 && a.Rs.ComPort() <= rsCom20, v);
    FUZZ_CHECK(a.Rs.BaudRate() >= 1 && a.Rs.BaudRate() <= 4000000, v);
    FUZZ_CHECK(a.Rs.DataBits() >= 5 && a.Rs.DataBits() <= 8, v);
    FUZZ_CHECK(a.Rs.StopBits() <= 2, v);
    FUZZ_CHECK(a.Rs.Parity() >= rsNone && a.Rs.Parity() <= rsEven, v);
    FUZZ_CHECK(a.Rs.Protocol() >= rsNoProtocol && a.Rs.Protocol() <= rsXOn_XOff, v);
    FUZZ_CHECK(a.Rs.EOS() >= eosCR && a.Rs.EOS() <= eosNone, v);
    FUZZ_CHECK(a.Lan.Port() >= 0 && a.Lan.Port() <= 65535, v);
    FUZZ_CHECK(a.Gpib.GPIBAddress() <= 30 && a.Board.GPIBAddress() == a.Gpib.GPIBAddress(), v);
    FUZZ_CHECK(a.Gpib.TimeOut() == 100 && a.Board.TimeOut() == 100, v);

    TIniFile out;
    a.Write(out);
    TIniFile back;
    back.SetText(out.Text());
    TLinks b;
    b.Read(back);
    FUZZ_CHECK(b.Values() == v, v + QStringLiteral(" -> ") + b.Values());
    FUZZ_CHECK(b.List == a.List, a.List.join(QLatin1Char('|')) + QStringLiteral(" -> ") + b.List.join(QLatin1Char('|')));
    return 0;
}
