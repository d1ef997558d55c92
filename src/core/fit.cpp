/*
 * Fits a weighted line to clock offsets, then answers from it where the clock stands at a given
 * time and how far a point lies off. One pass finds the weighted means, a second the slope about
 * them, and a third measures the scatter, which may widen the bound.
 */
#include "core/fit.hpp"

#include <cmath>

#include <boost/math/distributions/students_t.hpp>

namespace kronlog {

double student_t(int dof) {
    if (dof < 1)
        return 1;
    // The quantile that leaves (1 - erf(1 / sqrt 2)) / 2 in each tail: the t of one standard
    // error, exact for every number of degrees of freedom.
    static const double one_error = std::erf(1 / std::sqrt(2.0));
    const boost::math::students_t_distribution<double> t(dof);
    return boost::math::quantile(t, (1 + one_error) / 2);
}

fitted_offset offset_at(const fit_result& f, double elapsed) {
    if (!f.known)
        return {};
    // The errors of the mean and of the slope are independent about the mean time, so they add as
    // squares and the bound grows with distance from it.
    const double d = elapsed - f.mean_elapsed;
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
    // Points all at one time have no spread and give no slope; the negated test also stops a NaN.
    if (!(stt > 0))
        return r;
    const double slope = stx / stt;
    r.known = true;
    r.ppm = slope * 1e6;
    r.intercept = xw - slope * tw;
    r.bound = 1e6 * std::sqrt(1 / stt);
    r.mean_elapsed = tw;
    r.sum_weights = sw;
    r.spread = stt;
    // off_the_line reads known, ppm and intercept from r, so they must be set before this loop.
    double chi = 0;
    for (const fit_point& p : points) {
        const double z = off_the_line(r, p).residual / p.error;
        chi += z * z;
    }
    // Two points leave no degrees of freedom, and n - 2 would divide by zero.
    if (n >= 3) {
        r.chi2 = chi / static_cast<double>(n - 2);
        r.widened = r.chi2 > scatter_limit;
        if (r.chi2 > 1) {
            // Three points with chi2 = 4 give 2 x 1.84, about 3.67, yet widened stays false at
            // exactly 4.
            r.scale = std::sqrt(r.chi2) * student_t(static_cast<int>(n) - 2);
            r.bound *= r.scale;
        }
    }
    return r;
}

}  // namespace kronlog
