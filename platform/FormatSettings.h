#pragma once
// Process-wide number and date formats: numbers are written and parsed with
// "." and ";" whatever the system locale says.
#include <QChar>
#include <QString>

struct TFormatSettings {
    QChar DecimalSeparator = QLatin1Char('.');
    QChar ThousandSeparator = QLatin1Char(',');
    QChar ListSeparator = QLatin1Char(';');
    QChar DateSeparator = QLatin1Char('.');
    QChar TimeSeparator = QLatin1Char(':');
    QString ShortDateFormat = QStringLiteral("dd.mm.yy");  // original toolkit's pattern letters
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
};

// The settings in force (main thread writes them at start-up; tests may change them).
TFormatSettings& FormatSettings();
void ResetFormatSettings();

// Sets the numeric locale of the C library and of Qt to "C"; call right after
// the application object is created.
void SetNumericLocaleC();
