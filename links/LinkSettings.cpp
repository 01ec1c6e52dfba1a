/*
 * Copies link parameters between an ini file and the RS-232, GPIB, Prologix and LAN server link
 * objects. The section is the link's own name, so a link must have its final name before it is
 * read or written. A number read from the file passes one range check and then the link's setter;
 * writing stores enumerations as plain integers. No state is held here between calls.
 */
#include "links/LinkSettings.h"

#include "core/WinTools.h"
#include "links/CommIFaceGPIB.h"
#include "links/CommIFacePrologix.h"
#include "links/CommIFaceRS232.h"
#include "links/LANServerLink.h"
#include "platform/IniFile.h"

namespace {

// The key's value when it lies in Lo..Hi, else Def.
int ReadIn(const TIniFile& Ini, const QString& S, const char* Key, int Def, int Lo, int Hi)
{
    // Def serves both a missing key and a value outside the range, ends included: with 5..8 and
    // default 8, a stored 9 gives 8 while 5 is kept. Def itself is returned untested, so it must
    // be usable.
    const int v = Ini.ReadInteger(S, QString::fromLatin1(Key), Def);
    return v >= Lo && v <= Hi ? v : Def;
}

// Highest baud rate taken from the file. The lower limit of 1 keeps negative numbers from the
// unsigned cast: -1 reads as 9600, not as 4294967295.
constexpr int kMaxBaud = 4000000;

}  // namespace

void ReadRS232LinkSettings(const TIniFile& Ini, TRS232Device& Link)
{
    const QString s = Link.Name();
    Link.SetComPort(TRs232Port(ReadIn(Ini, s, "Port", rsCOM1, rsCOM1, rsCom20)));
    Link.SetBaudRate(uint32_t(ReadIn(Ini, s, "BaudRate", 9600, 1, kMaxBaud)));
    Link.SetDataBits(uint8_t(ReadIn(Ini, s, "DataBits", 8, 5, 8)));
    Link.SetStopBits(uint8_t(ReadIn(Ini, s, "StopBits", 1, 0, 2)));
    // Parity, protocol and line end fall back on what the link holds now. The range is checked
    // before the cast, as a cast alone would let through a number no enumerator has.
    Link.SetParity(TRs232Parity(ReadIn(Ini, s, "Parity", int(Link.Parity()), rsNone, rsEven)));
    Link.SetProtocol(TRs232Protocol(ReadIn(Ini, s, "Protocol", int(Link.Protocol()), rsNoProtocol, rsXOn_XOff)));
    Link.SetEOS(TEndOfSequence(ReadIn(Ini, s, "EOS", int(Link.EOS()), eosCR, eosNone)));
}

void WriteRS232LinkSettings(TIniFile& Ini, const TRS232Device& Link)
{
    const QString s = Link.Name();
    Ini.WriteInteger(s, QStringLiteral("Port"), int(Link.ComPort()));
    Ini.WriteInteger(s, QStringLiteral("BaudRate"), int(Link.BaudRate()));
    Ini.WriteInteger(s, QStringLiteral("DataBits"), Link.DataBits());
    Ini.WriteInteger(s, QStringLiteral("StopBits"), Link.StopBits());
    Ini.WriteInteger(s, QStringLiteral("Parity"), int(Link.Parity()));
    Ini.WriteInteger(s, QStringLiteral("Protocol"), int(Link.Protocol()));
    Ini.WriteInteger(s, QStringLiteral("EOS"), int(Link.EOS()));
}

void ReadLANServerSettings(const TIniFile& Ini, ILANServerLink& Link, QStringList& IPList)
{
    const QString s = Link.LinkName();
    Link.SetPort(ReadIn(Ini, s, "Port", Link.Port(), 0, 65535));
    ReadStringsFromIni(Ini, s, QStringLiteral("IPList"), IPList);
}

void WriteLANServerSettings(TIniFile& Ini, const ILANServerLink& Link, const QStringList& IPList)
{
    const QString s = Link.LinkName();
    Ini.WriteString(s, QStringLiteral("IPAddress"), Link.LocalAddress());
    Ini.WriteInteger(s, QStringLiteral("Port"), Link.Port());
    WriteStringsToIni(Ini, s, QStringLiteral("IPList"), IPList);
    Ini.WriteInteger(s, QStringLiteral("EOS"), int(Link.EOS()));
}

void ReadGPIBLinkSettings(const TIniFile& Ini, TPC488Device& Link)
{
    const int a = ReadIn(Ini, Link.Name(), "Port", Link.GPIBAddress(), 0, 30);
    Link.SetGPIBAddress(TGpibAddress(a));
    // Device and board controller each hold an address and a time-out, so both get the same
    // values; without a board only the device is set.
    if (Link.GPIBBoard())
        Link.GPIBBoard()->SetGPIBAddress(TGpibAddress(a));
    Link.SetTimeOut(100);
    if (Link.GPIBBoard())
        Link.GPIBBoard()->SetTimeOut(100);
}

void WriteGPIBLinkSettings(TIniFile& Ini, const TPC488Device& Link)
{
    Ini.WriteInteger(Link.Name(), QStringLiteral("Port"), Link.GPIBAddress());
    Ini.WriteInteger(Link.Name(), QStringLiteral("EOS"), int(Link.EOS()));
}

void ReadPrologixLinkSettings(const TIniFile& Ini, TPrologixIEEEDevice& Link)
{
    const QString s = Link.Name();
    Link.SetGPIBAddress(TGpibAddress(ReadIn(Ini, s, "Port", Link.GPIBAddress(), 0, 30)));
    Link.SetEOS(TEndOfSequence(ReadIn(Ini, s, "EOS", int(Link.EOS()), eosCR, eosNone)));
}

void WritePrologixLinkSettings(TIniFile& Ini, const TPrologixIEEEDevice& Link)
{
    Ini.WriteInteger(Link.Name(), QStringLiteral("Port"), Link.GPIBAddress());
    Ini.WriteInteger(Link.Name(), QStringLiteral("EOS"), int(Link.EOS()));
}
