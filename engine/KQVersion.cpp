/*
 * Hands out the version macros as QString values and joins them into one program version text;
 * compilation stops unless the build defines both macros.
 */
#include "engine/KQVersion.h"

#include "engine/KQModels.h"

#if !defined(KQ_FILE_VERSION) || !defined(KQ_PRODUCT_VERSION)
#error "KQ_FILE_VERSION and KQ_PRODUCT_VERSION are set by the build"
#endif

QString KQFileVersion()
{
    return QStringLiteral(KQ_FILE_VERSION);
}

QString KQProductVersion()
{
    return QStringLiteral(KQ_PRODUCT_VERSION);
}

QString KQProgramVersion()
{
    return VersionText(KQProductVersion(), KQFileVersion());
}

QString KQApplicationTitle()
{
    return QStringLiteral("6350 Dozovozada Vudozeza");
}
