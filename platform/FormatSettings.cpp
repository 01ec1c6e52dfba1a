/*
 * Holds the one process-wide settings object, built on first use and reset by assigning a
 * default-constructed one over it.
 */
#include "platform/FormatSettings.h"

#include <QLocale>
#include <clocale>

TFormatSettings& FormatSettings()
{
    static TFormatSettings settings;
    return settings;
}

void ResetFormatSettings() { FormatSettings() = TFormatSettings(); }

void SetNumericLocaleC()
{
    std::setlocale(LC_NUMERIC, "C");
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(c);
}
