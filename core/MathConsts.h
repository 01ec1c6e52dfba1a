#pragma once
// The circle constants of the calculations, in both precisions: the extended
// (long double) ones for the evaluation, the double ones for the rest.
#include <numbers>

namespace KQMath {
inline constexpr long double PiL = std::numbers::pi_v<long double>;
inline constexpr long double TwoPiL = 2 * PiL;
inline constexpr long double Sqrt2L = std::numbers::sqrt2_v<long double>;
inline constexpr double Pi = std::numbers::pi;
inline constexpr double TwoPi = 2 * std::numbers::pi;
inline constexpr double Sqrt2 = std::numbers::sqrt2;
}  // namespace KQMath
