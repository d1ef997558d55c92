/*
 * Fits a weighted line to offsets over time, then judges points against it. The fit's result
 * carries the weighted sums that later give the error at another time, so the residual and offset
 * functions need only that result and answer zeros when it holds no line.
 */
#include "core/fit.hpp"

#include <cmath>
#include <iterator>

namespace kronlog {

double student_t(int dof) {
    static constexpr double t[] = {1.8373, 1.3213, 1.1969, 1.1416, 1.1105, 1.0906, 1.0767,
                                   1.0665, 1.0587, 1.0526, 1.0476, 1.0434, 1.0400, 1.0370,
                                   1.0345, 1.0322, 1.0303, 1.0286, 1.0270, 1.0256, 1.0244,
                                   1.0232, 1.0222, 1.0213, 1.0204, 1.0196, 1.0189, 1.0182,
                                   1.0175, 1.0169};
    constexpr int listed = static_cast<int>(std::size(t));
    if (dof < 1)
        return 1;
    if (dof <= listed)
        return t[dof - 1];
    // Beyond the table t falls off as 1 + 1 / (2 dof), to a few parts in ten thousand.
    return 1 + 0.5 / dof;
}

fitted_offset offset_at(const fit_result& f, double elapsed) {
    if (!f.known)
        return {};
    const double d = elapsed - f.mean_elapsed;
    // The errors of the mean offset and of the slope add in quadrature, so the bound is smallest
    // at mean_elapsed and grows on both sides of it.
    return {f.intercept + f.ppm / 1e6 * elapsed,
            f.scale * std::sqrt(1 / f.sum_weights + d * d / f.spread)};
}

point_off off_the_line(const fit_result& f, const fit_point& p) {
    if (!f.known)
        return {0, false};
    const double residual = p.offset - (f.intercept + f.ppm / 1e6 * p.elapsed);
    return {residual, std::fabs(residual) > outlier_errors * p.error};
}

fit_result fit_line(std::span<const fit_point> points) {
    fit_result r{};
    r.scale = 1;
    const std::size_t n = points.size();
    double sw = 0, st = 0, sx = 0;
    for (const fit_point& p : points) {
        const double w = 1 / (p.error * p.error);
        sw += w;
        st += w * p.elapsed;
        sx += w * p.offset;
    }
    if (n < 2 || !(sw > 0))
        return r;
    // Centred on the weighted means, the sums lose nothing to the size of the elapsed times.
    const double tw = st / sw;
    const double xw = sx / sw;
    double stt = 0, stx = 0;
    for (const fit_point& p : points) {
        const double w = 1 / (p.error * p.error);
        stt += w * (p.elapsed - tw) * (p.elapsed - tw);
        stx += w * (p.elapsed - tw) * (p.offset - xw);
    }
    // Points that share one elapsed time have no spread and fix no slope; this also keeps the
    // division below from zero.
    if (!(stt > 0))
        return r;
    const double slope = stx / stt;
    // known, ppm and intercept must be set before the chi-square loop, since off_the_line reads
    // them and returns 0 without a known fit.
    r.known = true;
    r.ppm = slope * 1e6;
    r.intercept = xw - slope * tw;
    r.bound = 1e6 * std::sqrt(1 / stt);
    r.mean_elapsed = tw;
    r.sum_weights = sw;
    r.spread = stt;
    double chi = 0;
    for (const fit_point& p : points) {
        const double z = off_the_line(r, p).residual / p.error;
        chi += z * z;
    }
    // Two points lie on their line exactly and leave no degree of freedom to divide by.
    if (n >= 3) {
        r.chi2 = chi / static_cast<double>(n - 2);
        r.widened = r.chi2 > scatter_limit;
        if (r.chi2 > 1) {
            // Three points with chi2 = 4 give 2 x 1.8373, about 3.67, though widened stays false
            // at exactly 4.
            r.scale = std::sqrt(r.chi2) * student_t(static_cast<int>(n) - 2);
            r.bound *= r.scale;
        }
    }
    return r;
}

}  // namespace kronlog
