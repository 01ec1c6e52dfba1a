/*
 * Keeps the installed alarm source as a bare pointer, never deleting it.
 */
#include "controls/AlarmState.h"

namespace {
IAlarmState* g_state = nullptr;
}

void SetAlarmState(IAlarmState* State) { g_state = State; }

IAlarmState* AlarmState() { return g_state; }
