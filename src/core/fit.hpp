// A straight line through the points of one stretch: the offset the clock has gained, against
// the time since the mark, fitted by weighted least squares so that every key press counts by
// how well it was struck.
#pragma once

#include <span>

namespace kronlog {

struct fit_point {
    double elapsed;  // seconds from the mark to the reference
    double offset;   // the clock minus the reference, in seconds
    double error;    // the point's error, in seconds; above zero
};

// The reduced chi-square above which the points scatter so much more than their errors allow
// that the fit is told as scattered. Any reduced chi-square above 1 widens the bound.
inline constexpr double scatter_limit = 4.0;
// A point this many of its errors off the line was most likely mistyped or struck late.
inline constexpr double outlier_errors = 3.0;

struct fit_result {
    bool known;         // two points or more at different times: the rest are figures
    double ppm;         // the rate, in parts per million; above zero when the clock is fast
    double bound;       // the rate's error, in ppm, widened by scale
    double intercept;   // the fitted offset at the mark, in seconds
    double chi2;        // the reduced chi-square; 0 with fewer than three points
    bool widened;       // chi2 was above scatter_limit: the points are told as scattered
    double scale;       // what the errors' bounds were widened by: 1 unless chi2 is above 1
    double mean_elapsed;  // the weighted mean time of the points, where the line is surest
    double sum_weights;   // of 1 / error^2
    double spread;        // sum of w (t - mean_elapsed)^2
};

// Fits offset = intercept + rate x elapsed with weights 1 / error^2. The bound is
// 1e6 x sqrt(1 / sum(w (t - t_w)^2)) ppm, t_w being the weighted mean time: with two points of
// 0.1 s each it is the bound of a single measurement against its mark. Where the points scatter
// more than their errors allow (a reduced chi-square above 1), the errors were too small: the
// bound is widened by the square root of the chi-square and, since a scatter measured from few
// points is itself uncertain, by Student's t for their degrees of freedom.
fit_result fit_line(std::span<const fit_point> points);

// How far a point lies off the line of f: its offset less the line's, in seconds, and whether
// that is more than outlier_errors of its errors. Nothing off without a fit.
struct point_off {
    double residual;
    bool outlier;
};
point_off off_the_line(const fit_result& f, const fit_point& p);

// Student's t for dof degrees of freedom at the probability of one standard error (68.27 %,
// both sides); 1 for none, and near 1 for many.
double student_t(int dof);

// Where the line puts the offset elapsed seconds after the mark, and that offset's bound.
struct fitted_offset {
    double offset;
    double bound;
};
fitted_offset offset_at(const fit_result& f, double elapsed);

}  // namespace kronlog
