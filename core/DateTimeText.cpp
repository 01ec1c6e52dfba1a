#include "core/DateTimeText.h"

#include "platform/WallClock.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace {

constexpr qint64 DayZeroJd = 2415019;  // Julian day of 30 Dec 1899

void SplitDateTime(double DT, QDate& D, int& Ms)
{
    double days = std::floor(DT);
    double frac = DT - days;
    // The original keeps the time of day of negative values positive too.
    if (DT < 0) {
        days = std::ceil(DT);
        frac = days - DT;
    }
    Ms = int(std::llround(frac * 86400000.0));
    if (Ms >= 86400000) {
        Ms -= 86400000;
        days += DT < 0 ? -1 : 1;
    }
    if (!(std::fabs(days) < 1e8))
        days = 0;
    D = QDate::fromJulianDay(DayZeroJd + qint64(days));
}

QString Num(int v, int width) { return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0')); }

void WritePattern(QString& out, QStringView p, const QDate& d, int ms, const TFormatSettings& FS, int depth)
{
    const int hour = ms / 3600000, minute = ms / 60000 % 60, second = ms / 1000 % 60, milli = ms % 1000;
    // A 12-hour clock when the pattern holds am/pm, a/p or ampm.
    const QString lower = p.toString().toLower();
    const bool twelve = lower.contains(QLatin1String("am/pm")) || lower.contains(QLatin1String("a/p")) ||
                        lower.contains(QLatin1String("ampm"));
    const QLocale c = QLocale::c();
    bool afterHour = false;
    qsizetype i = 0;
    const qsizetype n = p.size();
    while (i < n) {
        const QChar ch = p[i];
        const QChar lc = ch.toLower();
        auto run = [&]() {
            qsizetype k = i;
            while (k < n && p[k].toLower() == lc)
                ++k;
            const int len = int(k - i);
            i = k;
            return len;
        };
        if (lc == QLatin1Char('"') || lc == QLatin1Char('\'')) {
            const qsizetype end = p.indexOf(ch, i + 1);
            const qsizetype stop = end < 0 ? n : end;
            out += p.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        if (lc == QLatin1Char('a')) {
            const QStringView rest = p.mid(i);
            const bool pm = hour >= 12;
            if (rest.startsWith(QLatin1String("am/pm"), Qt::CaseInsensitive)) {
                out += pm ? QStringLiteral("PM") : QStringLiteral("AM");
                i += 5;
                continue;
            }
            if (rest.startsWith(QLatin1String("a/p"), Qt::CaseInsensitive)) {
                out += pm ? QStringLiteral("p") : QStringLiteral("a");
                i += 3;
                continue;
            }
            if (rest.startsWith(QLatin1String("ampm"), Qt::CaseInsensitive)) {
                out += pm ? QStringLiteral("PM") : QStringLiteral("AM");
                i += 4;
                continue;
            }
        }
        if (lc == QLatin1Char('c') && depth == 0) {
            ++i;
            WritePattern(out, FS.ShortDateFormat, d, ms, FS, depth + 1);
            if (ms != 0) {
                out += QLatin1Char(' ');
                WritePattern(out, FS.LongTimeFormat, d, ms, FS, depth + 1);
            }
            continue;
        }
        if (lc == QLatin1Char('d')) {
            const int len = run();
            if (len == 1)
                out += QString::number(d.day());
            else if (len == 2)
                out += Num(d.day(), 2);
            else if (len == 3)
                out += c.dayName(d.dayOfWeek(), QLocale::ShortFormat);
            else
                out += c.dayName(d.dayOfWeek(), QLocale::LongFormat);
            afterHour = false;
        } else if (lc == QLatin1Char('m')) {
            const int len = run();
            if (afterHour && len <= 2)
                out += len == 1 ? QString::number(minute) : Num(minute, 2);
            else if (len == 1)
                out += QString::number(d.month());
            else if (len == 2)
                out += Num(d.month(), 2);
            else if (len == 3)
                out += c.monthName(d.month(), QLocale::ShortFormat);
            else
                out += c.monthName(d.month(), QLocale::LongFormat);
            afterHour = false;
        } else if (lc == QLatin1Char('y')) {
            const int len = run();
            out += len <= 2 ? Num(d.year() % 100, 2) : Num(d.year(), 4);
            afterHour = false;
        } else if (lc == QLatin1Char('h')) {
            const int len = run();
            int h = hour;
            if (twelve) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += len == 1 ? QString::number(h) : Num(h, 2);
            afterHour = true;
        } else if (lc == QLatin1Char('n')) {
            const int len = run();
            out += len == 1 ? QString::number(minute) : Num(minute, 2);
            afterHour = false;
        } else if (lc == QLatin1Char('s')) {
            const int len = run();
            out += len == 1 ? QString::number(second) : Num(second, 2);
            afterHour = false;
        } else if (lc == QLatin1Char('z')) {
            const int len = run();
            out += len < 3 ? QString::number(milli) : Num(milli, 3);
        } else if (ch == QLatin1Char('/')) {
            out += FS.DateSeparator;
            ++i;
        } else if (ch == QLatin1Char(':')) {
            out += FS.TimeSeparator;
            ++i;
        } else {
            out += ch;
            ++i;
        }
    }
}

// ---- reading ----------------------------------------------------------------------------------

struct TScan {
    QStringView S;
    qsizetype Pos = 0;
    void Blanks()
    {
        while (Pos < S.size() && S[Pos] == QLatin1Char(' '))
            ++Pos;
    }
    bool End() const { return Pos >= S.size(); }
    bool Char(QChar c)
    {
        if (Pos < S.size() && S[Pos] == c) {
            ++Pos;
            return true;
        }
        return false;
    }
    // An unsigned decimal number of at most 9 digits; Digits is its length.
    bool Number(int& Value, int& Digits)
    {
        Blanks();
        qsizetype k = Pos;
        int v = 0;
        while (k < S.size() && k - Pos < 9 && S[k] >= QLatin1Char('0') && S[k] <= QLatin1Char('9'))
            v = v * 10 + (S[k++].unicode() - '0');
        if (k == Pos || (k < S.size() && S[k] >= QLatin1Char('0') && S[k] <= QLatin1Char('9')))
            return false;
        Digits = int(k - Pos);
        Value = v;
        Pos = k;
        return true;
    }
};

// The order of day, month and year in a short date format: 0 = DMY, 1 = MDY, 2 = YMD.
int DateOrder(const QString& Format)
{
    for (QChar c : Format) {
        const QChar l = c.toLower();
        if (l == QLatin1Char('d'))
            return 0;
        if (l == QLatin1Char('m'))
            return 1;
        if (l == QLatin1Char('y'))
            return 2;
    }
    return 0;
}

// The numbers of a date; the year of a two-number date is found only when
// the whole text reads (it asks the clock).
struct TDateParts {
    int N[3] = {0, 0, 0};
    int Len[3] = {0, 0, 0};
    bool Three = false;
};

bool ScanDate(TScan& s, const TFormatSettings& FS, TDateParts& P)
{
    if (!s.Number(P.N[0], P.Len[0]))
        return false;
    s.Blanks();
    if (!s.Char(FS.DateSeparator))
        return false;
    if (!s.Number(P.N[1], P.Len[1]))
        return false;
    s.Blanks();
    const qsizetype keep = s.Pos;
    if (s.Char(FS.DateSeparator)) {
        if (s.Number(P.N[2], P.Len[2]))
            P.Three = true;
        else
            s.Pos = keep + 1;  // a trailing separator ends the date ("1.2.")
    }
    return true;
}

bool DateOf(const TDateParts& P, const TFormatSettings& FS, qint64& Jd)
{
    int day = 0, month = 0, year = 0, yearDigits = 4;
    const int order = DateOrder(FS.ShortDateFormat);
    if (!P.Three) {
        year = Now().date().year();
        if (order == 0) {
            day = P.N[0];
            month = P.N[1];
        } else {
            month = P.N[0];
            day = P.N[1];
        }
    } else if (order == 0) {
        day = P.N[0], month = P.N[1], year = P.N[2], yearDigits = P.Len[2];
    } else if (order == 1) {
        month = P.N[0], day = P.N[1], year = P.N[2], yearDigits = P.Len[2];
    } else {
        year = P.N[0], month = P.N[1], day = P.N[2], yearDigits = P.Len[0];
    }
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    if (yearDigits <= 2)
        year += year < 50 ? 2000 : 1900;
    const QDate d(year, month, day);
    if (!d.isValid() || year < 1 || year > 9999)
        return false;
    Jd = d.toJulianDay();
    return true;
}

bool ScanTime(TScan& s, const TFormatSettings& FS, int& Ms)
{
    int h = 0, m = 0, sec = 0, ms = 0, len = 0;
    if (!s.Number(h, len))
        return false;
    s.Blanks();
    if (!s.Char(FS.TimeSeparator))
        return false;
    if (!s.Number(m, len))
        return false;
    s.Blanks();
    if (s.Char(FS.TimeSeparator)) {
        if (!s.Number(sec, len))
            return false;
        s.Blanks();
        if (s.Char(FS.DecimalSeparator)) {
            if (!s.Number(ms, len) || len > 3)
                return false;
            for (; len < 3; ++len)
                ms *= 10;
        }
    }
    s.Blanks();
    const QStringView rest = s.S.mid(s.Pos);
    int half = -1;
    if (rest.startsWith(QLatin1String("AM"), Qt::CaseInsensitive)) {
        half = 0;
        s.Pos += 2;
    } else if (rest.startsWith(QLatin1String("PM"), Qt::CaseInsensitive)) {
        half = 1;
        s.Pos += 2;
    }
    if (half >= 0) {
        if (h < 1 || h > 12)
            return false;
        h = h % 12 + 12 * half;
    }
    if (h > 23 || m > 59 || sec > 59)
        return false;
    Ms = ((h * 60 + m) * 60 + sec) * 1000 + ms;
    return true;
}

}  // namespace

QString FormatDateTimeWith(const QString& Pattern, double DT, const TFormatSettings& FS)
{
    QDate d;
    int ms = 0;
    SplitDateTime(DT, d, ms);
    QString out;
    WritePattern(out, Pattern.isEmpty() ? QStringView(u"c") : QStringView(Pattern), d, ms, FS, 0);
    return out;
}

QString DateTimeToStrWith(double DT, const TFormatSettings& FS) { return FormatDateTimeWith(QStringLiteral("c"), DT, FS); }

double DateTimeToDays(const QDateTime& DT)
{
    const double days = double(DT.date().toJulianDay() - DayZeroJd);
    const double frac = DT.time().msecsSinceStartOfDay() / 86400000.0;
    return days < 0 ? days - frac : days + frac;
}

bool TryStrToDateTimeWith(const QString& S, double& DT, const TFormatSettings& FS, bool RequireDate)
{
    // A quick refusal of texts that hold no separator at all (most cells).
    if (!S.contains(FS.DateSeparator) && !S.contains(FS.TimeSeparator))
        return false;
    TScan s{S};
    qint64 jd = 0;
    int ms = 0;
    TDateParts parts;
    if (ScanDate(s, FS, parts)) {
        s.Blanks();
        if (!s.End()) {
            if (!ScanTime(s, FS, ms))
                return false;
            s.Blanks();
            if (!s.End())
                return false;
        }
        if (!DateOf(parts, FS, jd))
            return false;
        const double days = double(jd - DayZeroJd);
        DT = days < 0 ? days - ms / 86400000.0 : days + ms / 86400000.0;
        return true;
    }
    if (RequireDate)
        return false;
    s.Pos = 0;
    if (!ScanTime(s, FS, ms))
        return false;
    s.Blanks();
    if (!s.End())
        return false;
    DT = ms / 86400000.0;
    return true;
}
