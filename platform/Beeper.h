#pragma once
// The acoustic signal: a tone of a frequency for a duration.
//
// The program sounds its warnings through the installed beeper. The default
// one rings the terminal bell of the process (when it has one); the GUI may
// install another, tests install a recording one.
#include <cstdint>

class IBeeper {
public:
    virtual ~IBeeper() = default;
    // Sounds a tone of AFrequency Hz for ADurationMs ms (a beeper that cannot
    // play tones sounds its one signal instead).
    virtual void Beep(uint32_t AFrequency, uint32_t ADurationMs) = 0;
};

// The terminal bell on the standard error stream when it is a terminal.
IBeeper& SystemBeeper();

// Installs a beeper process-wide; nullptr restores the system beeper.
void SetBeeper(IBeeper* ABeeper);
IBeeper& Beeper();
