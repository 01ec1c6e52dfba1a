#pragma once
// Fast Fourier transforms of power-of-two lengths, used by the frequency
// estimate of the C tan delta calculator: a complex transform on a pair of
// double arrays (real part, imaginary part, 1-based slots) and the
// transforms of real signals (half the work: a complex transform of half the
// length with a pass before or after it).
#include "core/KQDData.h"

#include <cstdint>
#include <memory>

// Transforms the first N entries of Re/Im in place. Nothing happens (Err
// untouched) when an array is missing or holds fewer than N slots. Err := 1
// when N is not a power of two (or below 1), else 0. The forward transform
// divides by N, the inverse does not scale. DeltaX of both arrays becomes
// 1/(N * DeltaX of Re) (1.0 when that is zero): sample step <-> bin width.
void ComplexFFT(int32_t N, TDoubleData* Re, TDoubleData* Im, int32_t& Err, bool Inverse);

// The largest power of two not above A; 1 for A below 2.
int32_t FloorPow2(int32_t A);

// Forward transform of the first FloorPow2(Count) samples of A into Re/Im
// (created when empty, else reused and grown): all N bins, scaled by 1/N.
// Err := 1 when A is missing or that length is 16 or less.
void ForwardFFT(const TDoubleData* A, int32_t Count, std::unique_ptr<TDoubleData>& Re,
                std::unique_ptr<TDoubleData>& Im, int32_t& Err);

// As ForwardFFT, but only the bins 1 .. N/2 + 1 (0 Hz to half the sample
// rate) are written; the others are their mirror, bin N + 2 - i being the
// conjugate of bin i. NrOfValids of Re/Im is N/2 + 1.
void ForwardRealFFT(const TDoubleData* A, int32_t Count, std::unique_ptr<TDoubleData>& Re,
                    std::unique_ptr<TDoubleData>& Im, int32_t& Err);

// The N real samples whose spectrum has the bins 1 .. N/2 + 1 of Re/Im and
// their mirror (the imaginary parts of bins 1 and N/2 + 1 are not read),
// unscaled like the inverse ComplexFFT, into Out (N samples, NrOfValids N,
// DeltaX 1/(N * DeltaX of Re)). Nothing happens when an array is missing or
// too short; Err := 1 when N is not a power of two of at least 2, else 0.
void InverseRealFFT(int32_t N, const TDoubleData* Re, const TDoubleData* Im, TDoubleData* Out,
                    int32_t& Err);

// sqrt(Re[i]^2 + Im[i]^2).
double BinMagnitude(const TDoubleData* Re, const TDoubleData* Im, int32_t i);

// The transforms on plain arrays (0-based), false when N is not a power of
// two (of at least 2 for the real ones). FFTComplex: unscaled, in place.
// FFTRealForward: N real samples X to the bins 0 .. N/2 in Re/Im, times
// Scale. FFTRealInverse: bins 0 .. N/2 to N real samples X, unscaled. The
// work buffers belong to the calling thread.
bool FFTComplex(int32_t N, double* Re, double* Im, bool Inverse);
bool FFTRealForward(int32_t N, const double* X, double* Re, double* Im, double Scale);
bool FFTRealInverse(int32_t N, const double* Re, const double* Im, double* X);

// True when the transforms run their AVX2 + FMA code, chosen once at run
// time from the processor; the calculator's sums make the same choice.
bool FFTUsesAvx2();
