#include "core/fit.hpp"

#include <cmath>

namespace kronlog {

fit_result fit_line(std::span<const fit_point> points) {
    fit_result r{};
    const std::size_t n = points.size();
    r.residuals.assign(n, 0.0);
    r.outliers.assign(n, false);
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
    if (!(stt > 0))
        return r;
    const double slope = stx / stt;
    r.known = true;
    r.ppm = slope * 1e6;
    r.intercept = xw - slope * tw;
    r.bound = 1e6 * std::sqrt(1 / stt);
    double chi = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const fit_point& p = points[i];
        r.residuals[i] = p.offset - (r.intercept + slope * p.elapsed);
        const double z = r.residuals[i] / p.error;
        chi += z * z;
        r.outliers[i] = std::fabs(z) > outlier_errors;
    }
    if (n >= 3) {
        r.chi2 = chi / static_cast<double>(n - 2);
        if (r.chi2 > scatter_limit) {
            r.widened = true;
            r.bound *= std::sqrt(r.chi2);
        }
    }
    return r;
}

}  // namespace kronlog
