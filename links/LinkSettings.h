#pragma once
// The settings keys of the links that the link set-up dialog edits, each
// link in the section of its component name. Reading takes only values the
// link can hold: a key that is missing or out of range reads as its default
// ("Port" 0, "BaudRate" 9600, "DataBits" 8, "StopBits" 1 for the RS-232
// link; the link's current value for every other key).
#include <QStringList>

class ILANServerLink;
class TIniFile;
class TPC488Device;
class TPrologixIEEEDevice;
class TRS232Device;

void ReadRS232LinkSettings(const TIniFile& Ini, TRS232Device& Link);
void WriteRS232LinkSettings(TIniFile& Ini, const TRS232Device& Link);
// "Port" and the address list "IPList" (left as it is when the file has none).
void ReadLANServerSettings(const TIniFile& Ini, ILANServerLink& Link, QStringList& IPList);
// "IPAddress", "Port", "IPList", "EOS".
void WriteLANServerSettings(TIniFile& Ini, const ILANServerLink& Link, const QStringList& IPList);
// "Port" as the GPIB address (copied to the board controller), and both
// time-outs set to 100 ms.
void ReadGPIBLinkSettings(const TIniFile& Ini, TPC488Device& Link);
void WriteGPIBLinkSettings(TIniFile& Ini, const TPC488Device& Link);
// "Port" as the GPIB address and "EOS".
void ReadPrologixLinkSettings(const TIniFile& Ini, TPrologixIEEEDevice& Link);
void WritePrologixLinkSettings(TIniFile& Ini, const TPrologixIEEEDevice& Link);
