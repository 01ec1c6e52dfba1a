#include "core/ControlGlobals.h"

std::atomic<bool> TouchScreenInput{true};
std::atomic<bool> UseInputLists{false};
TLockedString InputListFile(QStringLiteral("AscInput.cfg"));
