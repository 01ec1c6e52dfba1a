#pragma once
// Value texts of the measured quantities: the Show family with the
// resolutions of the model variants and the user mode, the font sizes of the
// value fields and the busy text that stands in for a value not yet known.
//
// Threads: the font sizes, the busy text's counter and its clock are atomics
// (the texts are read from the main, the evaluating and the remote thread).
#include <QString>

#include <atomic>

// What the resolutions depend on.
struct TKQFormatMode {
    bool Expert = false;             // user mode usrExpert
    bool HighPrecision = false;      // a high-precision model variant
    bool CurrentComparator = false;  // the current comparator of the test path is enabled
    bool Tavin = false;              // 6390 family
};

// Font sizes of the value fields (normal, small, tiny).
extern std::atomic<int> ValueFontSize;
extern std::atomic<int> ValueFontSizeSmall;
extern std::atomic<int> ValueFontSizeTiny;
// The main window's layout change: normal := round(normal x ratio) (halves to
// even), small := normal - 2, tiny := small x 3 / 4 rounded (halves up).
void ScaleValueFontSizes(int Normal, double HeightRatio);
// Back to the sizes of the design layout (24, 22, 14).
void ResetValueFontSizes();

// The busy text: one to seven squares, one more each second.
QString GetExtAccuracyLbl();
// Back to one square and an unstarted clock (program start, tests).
void ResetExtAccuracyLbl();

QString ShowVal(const TKQFormatMode& M, double Value, double Resolution, double MinValue,
                const QString& SUnit, bool& IsUpper);
QString ShowCurr(const TKQFormatMode& M, double Value, int& FontSize, bool& IsUpper);
QString ShowVolt(const TKQFormatMode& M, double Value, int& FontSize, bool& IsUpper, double MinVal);
QString ShowCap(const TKQFormatMode& M, double Value, const QString& SUnit, int& FontSize, bool& IsUpper);
QString ShowPwr(const TKQFormatMode& M, double Value, const QString& SUnit, int& FontSize, bool& IsUpper);
QString ShowTg(const TKQFormatMode& M, double Value, const QString& SUnit, int& FontSize);
