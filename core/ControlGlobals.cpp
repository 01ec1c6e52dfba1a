#include "core/ControlGlobals.h"

TAtomicBool TouchScreenInput{true};
TAtomicBool UseInputLists{false};
TLockedString InputListFile(QStringLiteral("AscInput.cfg"));
