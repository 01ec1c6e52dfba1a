#include "core/ControlGlobals.h"

bool TouchScreenInput = true;
bool UseInputLists = false;
QString InputListFile = QStringLiteral("AscInput.cfg");
