#pragma once
// The voltage slider shared by the voltage selector and the simulation
// settings: how a slider stands for the set voltage in the present mode.
//
// Modes (the measuring unit's operating mode; a simulation counts as
// measuring):
//  - measuring: 0 .. 1000 for 0 .. MaxACVoltage;
//  - offset or AC calibration: 0 .. DACFullScale for 0 .. ACSMaxVoltageEff;
//    with the source frequency at 0 (DC calibration) -DACFullScale ..
//    DACFullScale, 1/1000 V per step.
// A vertical slider has its minimum at the top (inverted appearance), so the
// highest voltage is at the top. Title and Value may be nullptr. Main thread
// only.
class QLabel;
class QSlider;
class TKQGlobal;

// Sets the slider's range, steps and position and both labels from the
// present set point; in other modes the slider is left as it is.
void ShowVoltageTrackBar(TKQGlobal& G, QLabel* Title, QLabel* Value, QSlider* TrackBar);
// The voltage the slider's position stands for (0 when no mode applies);
// sets the range of the mode and the labels.
double VoltageFromTrackBar(TKQGlobal& G, QLabel* Title, QLabel* Value, QSlider* TrackBar);
