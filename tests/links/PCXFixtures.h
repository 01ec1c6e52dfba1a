#pragma once
// One-bit PCX pictures for tests: a header and run-length coded lines.
#include "links/PCXImage.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

namespace PCXFixtures {

// A header of a one-bit, one-plane picture spanning Xmin..Xmax, Ymin..Ymax.
inline TPCXHeader Header(int Xmin, int Xmax, int Ymin, int Ymax)
{
    TPCXHeader h;
    h.Signatur = 10;
    h.Version = 5;
    h.Encoding = 1;
    h.BitsPerPixel = 1;
    h.Xmin = int16_t(Xmin);
    h.Xmax = int16_t(Xmax);
    h.Ymin = int16_t(Ymin);
    h.Ymax = int16_t(Ymax);
    h.Nplanes = 1;
    const int w = Xmax - Xmin + 1;
    h.BytesPerLinePerPlane = int16_t(((w + 15) / 16) * 2);
    h.PaletteInfo = 1;
    return h;
}

// One scan line, run-length coded (runs of at most 63, data bytes >= 192 as runs of one).
inline QByteArray EncodeLine(const QByteArray& Line)
{
    QByteArray out;
    int i = 0;
    while (i < Line.size()) {
        int run = 1;
        while (i + run < Line.size() && run < 63 && Line[i + run] == Line[i])
            ++run;
        if (run > 1 || uint8_t(Line[i]) >= 192)
            out.append(char(192 + run));
        out.append(Line[i]);
        i += run;
    }
    return out;
}

// A picture whose pixel (x, y) (0-based from Xmin, Ymin) is Bit(x, y); a set
// bit is 1 in the file (white on the printer unless inverted).
inline QByteArray Picture(const TPCXHeader& h, const std::function<bool(int x, int y)>& Bit)
{
    QByteArray data = WritePCXHeader(h);
    const int bytes = h.BytesPerLinePerPlane * h.Nplanes;
    for (int y = 0; y <= h.Ymax - h.Ymin; ++y) {
        QByteArray line(bytes, '\0');
        for (int x = 0; x < bytes * 8; ++x)
            if (Bit(x, y))
                line[x / 8] = char(uint8_t(line[x / 8]) | uint8_t(0x80u >> (x % 8)));
        data.append(EncodeLine(line));
    }
    return data;
}

inline bool WriteFile(const QString& Path, const QByteArray& Data)
{
    QFile f(Path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Data) == Data.size();
}

}  // namespace PCXFixtures
