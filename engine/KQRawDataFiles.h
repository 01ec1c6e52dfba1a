#pragma once
// Files of raw sample words: the dump pair written when raw data is saved
// (a binary dump and a text dump with the words decoded by the FireWire
// stream decoder), and the readers of a binary dump or a comma-separated
// text file for the result log's "Load Raw Data".
//
// Binary dump (name: the text file's, its extension "csv" becoming "dcsv"):
// N (32-bit little-endian), then N little-endian words per channel written.
// Text dump: one line per word index i (from 1) where a channel's word is
// not 0: "%4d<S>", per channel "%10d<S> 0x%08X" and the word's description,
// CR LF; S is the list separator of the number format.
//
// Writers write beside the file and rename over it. Failures are reported
// through the error text (the file name in the program's message); with no
// error text given, the message goes to the dialog service (main thread).
// Readers never trust a count in the file: a count larger than the file can
// hold (binary) or than MaxRawDataWords (text) fails cleanly.
#include "links/FWIsoDecode.h"
#include "links/IF1394.h"

#include <QString>

#include <cstdint>
#include <vector>

// Largest word count per channel a text file may announce.
constexpr int32_t MaxRawDataWords = 16 * 1024 * 1024;

struct TRawDataFileTexts {
    QString SErrWritingFile = QStringLiteral("Error writing file :\r\n\t%s");
    QString SErrOpenFile = QStringLiteral("It is not possible to open file :\r\n\r\n%s");
};
TRawDataFileTexts& RawDataFileTexts();

// The word arrays a reader fills: one vector per channel.
using TRawDataChannels = std::vector<std::vector<uint32_t>>;

// "RawData.csv" -> "RawData.dcsv".
QString RawDataBinaryName(const QString& FileName);

// The binary dump to RawDataBinaryName(FileName), then the text dump to FileName.
bool SaveRawDataDump(const QString& FileName, bool Decode, const TChsArray& Chs, int32_t NrOfElements,
                     int32_t HighCh, QString* Error = nullptr);
bool WriteRawDataBinary(const QString& FileName, bool Decode, const TChsArray& Chs, int32_t NrOfElements,
                        int32_t HighCh, QString* Error = nullptr);
bool WriteRawDataText(const QString& FileName, bool Decode, const TChsArray& Chs, int32_t NrOfElements,
                      int32_t HighCh, QString* Error = nullptr);
// The text form of one word (after its "0x..." part): decoded through the
// stream decoder's State (general grammar), or, without Decode, the plain
// word with its place telling whether it is a header word. S is the list
// separator.
QString IsoWordText(const uint32_t* Word, const uint32_t* End, bool Decode, TFWIsoInfo& State, QChar S);

// A file whose upper-cased name contains ".DCSV" is a binary dump, any other
// a comma-separated text file.
bool ReadDataFile(const QString& FileName, TRawDataChannels& Chs, int32_t& NrOfElements, QString* Error = nullptr);
// One channel: the first channel's N words.
bool ReadDcsvDataFile(const QString& FileName, TRawDataChannels& Chs, int32_t& NrOfElements,
                      QString* Error = nullptr);
// Two channels of N words (fields 3 and 10 of each line); N is field 1 of the
// last line that starts with an integer; missing lines leave their words 0.
bool ReadCsvDataFile(const QString& FileName, TRawDataChannels& Chs, int32_t& NrOfElements,
                     QString* Error = nullptr);
// The text reader on the file's contents (for the file reader and the fuzz target).
bool ReadCsvDataText(const QByteArray& Text, TRawDataChannels& Chs, int32_t& NrOfElements, QString& Error);
// The binary reader on the file's contents.
bool ReadDcsvDataBytes(const QByteArray& Bytes, TRawDataChannels& Chs, int32_t& NrOfElements);
