#pragma once
// Design of the IIR coefficient files that the result sets read at start-up
// (resources/*.PRN, copied next to the program).
//
// Every file is a cascade of second-order sections in the matrix format of
// the signal helpers (engine/DSVTools.h): three lines, two columns per
// section, blank-separated; column 2j holds b0, b1, b2 of section j, column
// 2j + 1 holds 1, a1, a2. Every section has unity gain at DC, so the cascade
// has it too.
//
// The files and their design (sample rates in Hz):
//
//  IIRResample.PRN        anti-aliasing low-pass in front of the decimation by
//                         32 of the mixed evaluation, at 48 828.125 Hz:
//                         inverse Chebyshev (type II), order 10, 85 dB from
//                         the decimated Nyquist frequency 762.94 Hz on (so
//                         nothing folds back into 0 .. 762.94 Hz without at
//                         least 85 dB of attenuation), flat pass band, at
//                         most 0.1 dB down at 400 Hz.
//  IIRMatrix_1Hz.PRN      low-pass after the down-mixing, at the decimated rate
//                         1525.88 Hz: Butterworth, order 4, 1 Hz. Passes the
//                         slow difference terms near DC and rejects twice the
//                         mixing frequency (80 dB at 10 Hz, 160 dB at 100 Hz).
//  IIRMatrix_0153Hz.PRN   the same with 0.153 Hz (the narrower filter setting).
//  IIR_URef.PRN           block-by-block averages (one value per evaluated
//  IIR_PhiSensor.PRN      block): Butterworth, order 2, cut-off 0.05 of the
//                         block rate; the step response settles to 1 % within
//                         about 20 values, the count at which the average
//                         counts as full.
//
// Run tools/filterdesign (the program) to write the files into a folder.
#include <QString>

#include <vector>

struct TBiquad {
    double b0 = 1, b1 = 0, b2 = 0;
    double a1 = 0, a2 = 0;  // a0 = 1
};

// Butterworth low-pass of even or odd order, cut-off fc (3 dB), rate fs;
// bilinear transform with the cut-off pre-warped.
std::vector<TBiquad> ButterworthLowPass(int Order, double fc, double fs);
// Inverse Chebyshev low-pass whose stop band (attenuation StopDb) starts at fStop.
std::vector<TBiquad> ChebyshevIILowPass(int Order, double fStop, double StopDb, double fs);
// Smallest order of an inverse Chebyshev low-pass that keeps the pass band
// down to at most PassDb at fPass and reaches StopDb at fStop.
int ChebyshevIIOrder(double fPass, double PassDb, double fStop, double StopDb, double fs);

// |H| and the gain at DC of a cascade.
double CascadeMagnitude(const std::vector<TBiquad>& Sections, double f, double fs);

// The file text: three lines (CR LF), numbers with 17 significant digits.
QString CoefficientFileText(const std::vector<TBiquad>& Sections);

struct TFilterFile {
    QString FileName;
    double SampleRate = 1;  // of the signal the file filters
    std::vector<TBiquad> Sections;
};
// Every coefficient file the program ships, designed as described above.
std::vector<TFilterFile> ShippedFilterFiles();

// Sample rate of the measuring unit and of the mixed evaluation after decimation.
constexpr double KQSampleRate = 48828.125;
constexpr int KQResampleFactor = 32;

// Writes every file into Folder; false when one could not be written.
bool WriteFilterFiles(const QString& Folder, QString* Error = nullptr);
