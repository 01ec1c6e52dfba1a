#pragma once
// Program-wide switches of the touch-screen control library. They live on the
// engine side because the global instrument state sets them on every settings
// broadcast; the controls read them.
#include <QString>

// While true, a click on an enabled numeric or text edit opens its keypad.
extern bool TouchScreenInput;
// While true, text edits offer their input history.
extern bool UseInputLists;
// The settings-format file that holds the input histories of the text edits.
extern QString InputListFile;
