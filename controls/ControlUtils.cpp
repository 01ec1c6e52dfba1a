/*
 * Turns cell texts into numbers and units, values into texts, and the bytes of text files into
 * lines. The start-up formats come from one record that Formats() fills on its first call, so the
 * format settings must be in force before that; TryStrToDateTimeEx and GeneralFloatText look at
 * the current settings on each call instead. ReadCellValue lets LooksNumeric sort out texts before
 * the SI reader sees them. ReadTextFileLines chains DecodeTextFile and SplitTextLines.
 */
#include "controls/ControlUtils.h"

#include "controls/CSVCells.h"
#include "core/DateTimeText.h"
#include "core/Format.h"
#include "core/SIFormats.h"
#include "platform/Win1252.h"

#include <QFile>
#include <QStringDecoder>

#include <cmath>

namespace {

struct TStartFormats {
    TFormatSettings Start;
    TFormatSettings Slash;
    TFormatSettings Locale;  // the start formats with their own separators
};

const TStartFormats& Formats()
{
    // A local static is built once even when several threads arrive together, and the references
    // handed out stay valid until the program ends.
    static const TStartFormats f = [] {
        TStartFormats r;
        r.Start = FormatSettings();
        r.Slash = r.Start;
        r.Slash.ShortDateFormat.replace(QLatin1Char('.'), QLatin1Char('/'));
        r.Slash.DateSeparator = QLatin1Char('/');
        r.Locale = r.Start;
        // Taken from the format text itself: "dd.mm.yyyy" gives ".", "hh:mm:ss" gives ":".
        r.Locale.DateSeparator = FirstNonLetter(r.Start.ShortDateFormat);
        r.Locale.TimeSeparator = FirstNonLetter(r.Start.LongTimeFormat);
        return r;
    }();
    return f;
}

}  // namespace

const QString& StartShortDateFormat() { return Formats().Start.ShortDateFormat; }
const QString& StartLongTimeFormat() { return Formats().Start.LongTimeFormat; }
const TFormatSettings& SlashFormatSettings() { return Formats().Slash; }
const TFormatSettings& StartFormatSettings() { return Formats().Start; }
void InitControlFormats() { (void)Formats(); }

QChar FirstNonLetter(const QString& S)
{
    // Codes 91 to 96, such as "_", pass as letters, while an accented letter above 122 ends the
    // search.
    for (QChar c : S)
        if (c.unicode() < 65 || c.unicode() > 122)
            return c;
    return QLatin1Char(' ');
}

QString DoubleFirstAmpersand(const QString& S)
{
    const qsizetype at = S.indexOf(QLatin1Char('&'));
    if (at < 0)
        return S;
    QString r = S;
    r.insert(at, QLatin1Char('&'));
    return r;
}

bool TryStrToDateTimeEx(const QString& S, double& DT)
{
    const TFormatSettings current = FormatSettings();
    return TryStrToDateTimeWith(S, DT, current) || TryStrToDateTimeWith(S, DT, SlashFormatSettings());
}

QString DateTimeToLocaleStr(double Value) { return DateTimeToStrWith(Value, Formats().Locale); }

QString ExtractValueUnit(const QString& AText)
{
    QString s = AText.trimmed();
    if (s.isEmpty())
        return QString();
    if (s.contains(QLatin1Char('%')))
        return QStringLiteral("%");
    // The degree sign wins wherever it stands and drops what follows: "23 °C" gives "°" alone,
    // unlike CSVCellUnit.
    if (s.contains(QChar(0xB0)))
        return QString(QChar(0xB0));
    if (s.startsWith(QLatin1Char('+')))
        s = s.mid(1).trimmed();
    // The unit follows the prefix letter the number reader takes ("0.8 kV":
    // "V"; "5 ppm" and "0.005 min" take none), else the first blank.
    qsizetype cut = SIPrefixPosition(s);
    if (cut < 0)
        cut = s.indexOf(QLatin1Char(' '));
    if (cut < 0)
        return QString();
    return QStringView(s).mid(cut + 1).trimmed().toString();
}

bool ReadCellValue(const QString& Cell, double& Value)
{
    QStringView t = QStringView(Cell).trimmed();
    // Only one mark is dropped; ">> 5" still starts with ">" and fails LooksNumeric.
    if (t.startsWith(QLatin1Char('>')) || t.startsWith(QLatin1Char('<')))
        t = t.mid(1).trimmed();
    // The SI reader passes over leading letters and marks ("#ln(0)" would
    // give 0): the number must come first.
    const QString text = t.toString();
    double v = 0;
    if (!LooksNumeric(text) || !StrToFloatUnit(text, v, QString()) || !std::isfinite(v))
        return false;
    Value = v;
    return true;
}

QString PlainFixedText(double Value, int Decimals)
{
    const QString t = StripTrailingZeros(QString::number(Value, 'f', Decimals));
    // With 3 decimals -0.0004 prints as "-0.000", which is stripped to "-0".
    return t == QLatin1String("-0") ? QStringLiteral("0") : t;
}

QString GeneralFloatText(double Value, QChar DecimalSeparator)
{
    QString t = FloatToStr(Value);
    const QChar own = FormatSettings().DecimalSeparator;
    if (own != DecimalSeparator)
        t.replace(own, DecimalSeparator);
    return t;
}

QString DecodeTextFile(const QByteArray& Bytes)
{
    if (Bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(Bytes.constData() + 3, Bytes.size() - 3);
    if (Bytes.startsWith("\xFF\xFE") || Bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(Bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        QString text = d.decode(Bytes.mid(2));
        // A surrogate without its partner becomes the replacement character
        // (as the UTF-8 writer would make it), so the text is valid.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
            else if (c.isSurrogate())
                text[i] = QChar(QChar::ReplacementCharacter);
        }
        return text;
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(Bytes);
    // Plain ASCII is valid UTF-8 and returns here; a byte 0xE4 followed by a letter is not, so the
    // bytes are decoded again as Windows-1252.
    if (!utf8.hasError())
        return text;
    return Win1252Decode(Bytes);
}

QStringList SplitTextLines(const QString& Text)
{
    QStringList lines;
    const qsizetype n = Text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = Text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << Text.mid(start, i - start);
            // CR LF counts as one end, or each such line would be followed by an empty one.
            if (c == QLatin1Char('\r') && i + 1 < n && Text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // A text that ends with a line end adds no empty last line, and an empty text gives no lines
    // at all.
    if (start < n)
        lines << Text.mid(start);
    return lines;
}

bool ReadTextFileLines(const QString& FileName, QStringList& Lines)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    // readAll returns what it got even when reading broke off, so the error state decides; Lines
    // is then left alone.
    if (f.error() != QFileDevice::NoError)
        return false;
    Lines = SplitTextLines(DecodeTextFile(bytes));
    return true;
}
