#include "engine/KQVersion.h"

#ifndef KQ_SW_VERSION
#error "KQ_SW_VERSION is set by the build"
#endif

QString KQProgramVersion()
{
    return QStringLiteral(KQ_SW_VERSION);
}

QString KQApplicationTitle()
{
    return QStringLiteral("6350 Dozovozada Vudozeza");
}
