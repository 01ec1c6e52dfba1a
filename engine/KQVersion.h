#pragma once
// The program's version, as the build configures it (KQ_FILE_VERSION and
// KQ_PRODUCT_VERSION). The settings file keeps the version text as
// "SWVersion": a file that carries none was written by an older program.
#include <QString>

// The version text: the product version, or the file version without its
// last two "." when the product version is empty or "1.0.0.0".
QString KQProgramVersion();
QString KQFileVersion();
QString KQProductVersion();

// The application title: the header section of the language files.
QString KQApplicationTitle();
