// How figures are written wherever kronlog writes them: never "-0.000000", and a bound never
// smaller than it is nor as nothing at all.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace kronlog {

// x, or zero where x rounds to zero at that many decimals: printed, a tiny negative value
// would read "-0.000000".
inline double signless(double x, int decimals) {
    return std::fabs(x) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : x + 0.0;
}

// A bound (not below zero) rounded up at decimals places, so that it never reads smaller than it
// is, nor 0 however small it is.
inline std::string bound_text(double bound, int decimals) {
    char text[64];
    const double scale = std::pow(10.0, decimals);
    // A hair below, so that a bound a binary fraction above a decimal one is not put up.
    const double shown =
        bound > 0 && bound < 1e15 ? std::ceil(bound * scale * (1 - 1e-12)) / scale : 0.0;
    std::snprintf(text, sizeof text, "%.*f", decimals, shown);
    return text;
}

}  // namespace kronlog
