#pragma once
// The program's version text, as the build configures it (KQ_SW_VERSION).
// The settings file keeps it as "SWVersion": a file that carries none was
// written by an older program.
#include <QString>

QString KQProgramVersion();

// The application title: the header section of the language files.
QString KQApplicationTitle();
