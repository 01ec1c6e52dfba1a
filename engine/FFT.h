#pragma once
// Radix-2 fast Fourier transform on a pair of double arrays (real part,
// imaginary part, 1-based slots), used by the frequency estimate of the
// C tan delta calculator.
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
// (created when empty, else reused and grown). Err := 1 when A is missing or
// that length is 16 or less.
void ForwardFFT(const TDoubleData* A, int32_t Count, std::unique_ptr<TDoubleData>& Re,
                std::unique_ptr<TDoubleData>& Im, int32_t& Err);

// sqrt(Re[i]^2 + Im[i]^2).
double BinMagnitude(const TDoubleData* Re, const TDoubleData* Im, int32_t i);
