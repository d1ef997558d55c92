// The weighted straight line through a stretch's points: its closed forms, and how often its
// bound holds the true rate.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

#include "core/drift.hpp"
#include "core/fit.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

constexpr double day = 86400;

// Student's t of one standard error, worked independently of the program: for one degree of
// freedom the quantile of the Cauchy distribution, tan(pi/2 x p), and for two, where the
// distribution's CDF is 1/2 + t / (2 sqrt(2 + t^2)), p sqrt(2 / (1 - p^2)); p = erf(1 / sqrt 2).
const double one_error = std::erf(1 / std::sqrt(2.0));
const double t1 = std::tan(std::acos(-1.0) / 2 * one_error);
const double t2 = one_error * std::sqrt(2 / (1 - one_error * one_error));

struct fit_case {
    const char* name;
    std::vector<fit_point> points;
    bool known;
    double ppm;
    double bound;
    double intercept;
    double chi2;
    bool widened;
    std::vector<bool> outliers;
};

TEST(CoreFit, ClosedForms) {
    // 40 days, 5.5 s ahead: the worked example's row 21, 1.591435 ppm +- 0.040921.
    const double t40 = 40 * day;
    const double two_point_bound = 1e6 * std::sqrt(2.0) * key_press_error / t40;
    const double k35 = std::sqrt(3.5 / 1.6);
    const fit_case cases[] = {
        {"two points are row 21", {{0, 0, 0.1}, {t40, 5.5, 0.1}}, true, 5.5 / t40 * 1e6,
         two_point_bound, 0, 0, false, {false, false}},
        {"points on an exact line",
         {{0, 0, 0.1}, {day, 1, 0.1}, {2 * day, 2, 0.1}, {4 * day, 4, 0.1}}, true, 1e6 / day,
         // sum w (t - tw)^2 with w = 100, tw = 1.75 d: 100 x 8.75 d^2.
         1e6 / std::sqrt(100 * 8.75 * day * day), 0, 0, false, {false, false, false, false}},
        {"an intercept is free",
         {{0, 1, 0.1}, {day, 2, 0.1}, {2 * day, 3, 0.1}}, true, 1e6 / day,
         1e6 / std::sqrt(100 * 2 * day * day), 1, 0, false, {false, false, false}},
        // Residuals -0.2, +0.4, -0.2 (chi-square 24 over one degree of freedom): scattered, the
        // bound widened by sqrt(24) and by Student's t for one degree of freedom, 1.8373, and
        // the middle point 4 errors off.
        {"one point struck late",
         {{0, 0, 0.1}, {day, 0.6, 0.1}, {2 * day, 0, 0.1}}, true, 0,
         1e6 / std::sqrt(100 * 2 * day * day) * std::sqrt(24.0) * t1, 0.2, 24, true,
         {false, true, false}},
        // The same point struck early: as far off the line, below it.
        {"one point struck early",
         {{0, 0, 0.1}, {day, -0.6, 0.1}, {2 * day, 0, 0.1}}, true, 0,
         1e6 / std::sqrt(100 * 2 * day * day) * std::sqrt(24.0) * t1, -0.2, 24, true,
         {false, true, false}},
        // Residuals 0.04, -0.12, 0.12, -0.04 on 0.1 s errors: chi-square 3.2 over two degrees
        // of freedom, above 1, so the bound is widened by its root and t for two degrees of
        // freedom, 1.3213, but the points are not told as scattered.
        {"scatter a little more than the errors allow",
         {{0, 0.1, 0.1}, {day, -0.1, 0.1}, {2 * day, 0.1, 0.1}, {3 * day, -0.1, 0.1}}, true,
         -0.04e6 / day, 1e6 / std::sqrt(100 * 5 * day * day) * std::sqrt(1.6) * t2, 0.06,
         1.6, false, {false, false, false, false}},
        // The same points further apart: a reduced chi-square of 3.5, still under the limit.
        {"chi-square 3.5",
         {{0, 0.1 * k35, 0.1}, {day, -0.1 * k35, 0.1}, {2 * day, 0.1 * k35, 0.1},
          {3 * day, -0.1 * k35, 0.1}},
         true, -0.04e6 * k35 / day, 1e6 / std::sqrt(100 * 5 * day * day) * std::sqrt(3.5) * t2,
         0.06 * k35, 3.5, false, {false, false, false, false}},
        // Points closer to the line than their errors say do not narrow the bound.
        {"scatter under the errors",
         {{0, 0.01, 0.1}, {day, -0.01, 0.1}, {2 * day, 0.01, 0.1}, {3 * day, -0.01, 0.1}},
         true, -0.004e6 / day, 1e6 / std::sqrt(100 * 5 * day * day), 0.006, 0.016, false,
         {false, false, false, false}},
        // A point ten times as good pulls the line to itself.
        {"weights", {{0, 0, 0.1}, {day, 1, 0.01}}, true, 1e6 / day,
         1e6 / std::sqrt(10000.0 * 100 / 10100 * day * day), 0, 0, false, {false, false}},
        {"one point", {{0, 0, 0.1}}, false, 0, 0, 0, 0, false, {false}},
        {"no points", {}, false, 0, 0, 0, 0, false, {}},
        {"all at one time", {{0, 0, 0.1}, {0, 1, 0.1}}, false, 0, 0, 0, 0, false, {false, false}},
    };
    for (const fit_case& c : cases) {
        SCOPED_TRACE(c.name);
        const fit_result r = fit_line(c.points);
        EXPECT_EQ(r.known, c.known);
        for (std::size_t i = 0; i < c.points.size(); ++i)
            EXPECT_EQ(off_the_line(r, c.points[i]).outlier, c.outliers[i]) << "point " << i;
        if (!c.known)
            continue;
        EXPECT_NEAR(r.ppm, c.ppm, 1e-9 + std::fabs(c.ppm) * 1e-9);
        EXPECT_NEAR(r.bound, c.bound, c.bound * 1e-9);
        EXPECT_NEAR(r.intercept, c.intercept, 1e-9);
        EXPECT_EQ(r.widened, c.widened);
        EXPECT_NEAR(r.chi2, c.chi2, 1e-9);
        for (std::size_t i = 0; i < c.points.size(); ++i)
            EXPECT_NEAR(off_the_line(r, c.points[i]).residual,
                        c.points[i].offset - (r.intercept + r.ppm / 1e6 * c.points[i].elapsed),
                        1e-12);
    }
}

// The two-point figures are exactly those of the single measurement's rate, which row 21 shows.
TEST(CoreFit, TwoPointsMatchTheSingleMeasurement) {
    const rate e = test::rate_of({12, 0, 0, 0, 3, 1, 1990}, {12, 0, 0, 0, 4, 10, 1990},
                                {12, 0, 5, 50, 4, 10, 1990});
    const fit_point points[] = {{0, 0, key_press_error},
                                {static_cast<double>(e.elapsed) / 100,
                                 static_cast<double>(e.ahead) / 100, key_press_error}};
    const fit_result r = fit_line(points);
    EXPECT_NEAR(r.ppm, e.ppm, 1e-12);
    EXPECT_NEAR(r.bound, e.bound, 1e-12);
    EXPECT_FALSE(r.widened);
}

// The bound is one standard error: with honest errors the true rate lies inside it about 68 %
// of the time, whatever the scatter.
TEST(CoreFit, BoundHoldsTheTrueRateAboutTwoThirdsOfTheTime) {
    std::mt19937_64 random(20261222);
    std::normal_distribution<double> noise(0.0, key_press_error);
    std::uniform_real_distribution<double> when(0.5 * day, 60 * day);
    constexpr double true_ppm = 11.574;
    int inside = 0;
    for (int fit = 0; fit < 1000; ++fit) {
        std::vector<fit_point> points{{0, noise(random), key_press_error}};
        for (int i = 0; i < 5; ++i) {
            const double t = when(random);
            points.push_back({t, true_ppm / 1e6 * t + noise(random), key_press_error});
        }
        const fit_result r = fit_line(points);
        ASSERT_TRUE(r.known);
        inside += std::fabs(r.ppm - true_ppm) <= r.bound;
    }
    RecordProperty("inside", inside);
    EXPECT_GE(inside, 600);
    EXPECT_LE(inside, 760);
}

// Strikes worse than the key press's 0.1 s (the mark's own included) scatter more than their
// errors say: the bound, widened by the scatter and by Student's t for few points, still holds
// the true rate about two times in three, however few the strikes.
TEST(CoreFit, TheWidenedBoundHoldsForStrikesWorseThanTheirErrors) {
    struct row {
        double real_error;  // of every key press, in seconds
        int strikes;
    };
    const row rows[] = {{0.1, 3},  {0.1, 5},  {0.1, 10}, {0.15, 3}, {0.15, 5},
                        {0.15, 10}, {0.2, 3}, {0.2, 5},  {0.2, 10}};
    constexpr int fits = 1000;
    constexpr double true_ppm = 11.574;
    std::mt19937_64 random(20261225);
    std::uniform_real_distribution<double> when(0.5 * day, 60 * day);
    for (const row& w : rows) {
        SCOPED_TRACE(testing::Message() << w.real_error << " s, " << w.strikes << " strikes");
        std::normal_distribution<double> noise(0.0, w.real_error);
        int inside = 0;
        for (int fit = 0; fit < fits; ++fit) {
            std::vector<fit_point> points{{0, noise(random), key_press_error}};
            for (int i = 0; i < w.strikes; ++i) {
                const double t = when(random);
                points.push_back({t, true_ppm / 1e6 * t + noise(random), key_press_error});
            }
            const fit_result r = fit_line(points);
            ASSERT_TRUE(r.known);
            inside += std::fabs(r.ppm - true_ppm) <= r.bound;
        }
        EXPECT_GE(inside, fits * 60 / 100);
        EXPECT_LE(inside, fits * 78 / 100);
    }
}

// Where the line puts the clock at a time, with the bound of that offset: at the points' mean
// time only the intercept's error, growing with the rate's away from it.
TEST(CoreFit, TheOffsetAtATimeAndItsBound) {
    const fit_point points[] = {{0, 0, 0.1}, {2 * day, 2, 0.1}};
    const fit_result f = fit_line(points);
    ASSERT_TRUE(f.known);
    const fitted_offset middle = offset_at(f, day);
    EXPECT_NEAR(middle.offset, 1, 1e-12);
    EXPECT_NEAR(middle.bound, 0.1 / std::sqrt(2.0), 1e-12);
    // Three days from the mean time: sqrt(1 / 200 + (3 d)^2 / (200 d^2)).
    const fitted_offset later = offset_at(f, 4 * day);
    EXPECT_NEAR(later.offset, 4, 1e-12);
    EXPECT_NEAR(later.bound, std::sqrt(0.005 + 0.045), 1e-12);
    EXPECT_FALSE(offset_at(fit_line({}), day).bound > 0);
}

// Student's t of one standard error, worked here by integrating the distribution's density and
// searching for the point where it holds erf(1 / sqrt 2) of the whole between minus and plus t.
double independent_t(int dof) {
    const double v = dof;
    const double c = std::exp(std::lgamma((v + 1) / 2) - std::lgamma(v / 2)) /
                     std::sqrt(v * std::acos(-1.0));
    const auto density = [&](double x) { return c * std::pow(1 + x * x / v, -(v + 1) / 2); };
    // Twice the area from 0 to t, by Simpson's rule.
    const auto inside = [&](double t) {
        constexpr int steps = 20000;
        const double h = t / steps;
        double sum = density(0) + density(t);
        for (int i = 1; i < steps; ++i)
            sum += density(i * h) * (i % 2 ? 4 : 2);
        return 2 * sum * h / 3;
    };
    double low = 0.5, high = 3;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (inside(mid) < one_error ? low : high) = mid;
    }
    return (low + high) / 2;
}

// Student's t is exact for any degrees of freedom, not a table's four decimals nor a rule of
// thumb beyond it.
TEST(CoreFit, StudentsTIsExactForAnyDegreesOfFreedom) {
    EXPECT_NEAR(student_t(1), t1, 1e-12);
    EXPECT_NEAR(student_t(2), t2, 1e-12);
    for (const int dof : {3, 4, 5, 10, 29, 30, 31, 40, 100, 1000})
        EXPECT_NEAR(student_t(dof), independent_t(dof), 1e-9) << dof << " degrees of freedom";
    EXPECT_EQ(student_t(0), 1);
}

// A scattered fit of many points widens its bound by the exact t of their degrees of freedom: 42
// points a day apart, each 0.2 s above or below a line on 0.1 s errors.
TEST(CoreFit, AScatteredFitOfManyPointsIsWidenedByTheExactT) {
    std::vector<fit_point> points;
    double sw = 0, st = 0;
    for (int i = 0; i < 42; ++i) {
        points.push_back({i * day, (i % 2 ? 0.2 : -0.2) + 1e-5 * i * day, 0.1});
        sw += 100;
        st += 100 * i * day;
    }
    double stt = 0;
    for (const fit_point& p : points)
        stt += 100 * (p.elapsed - st / sw) * (p.elapsed - st / sw);
    const fit_result f = fit_line(points);
    ASSERT_TRUE(f.known);
    ASSERT_GT(f.chi2, 1);
    EXPECT_NEAR(f.bound, 1e6 / std::sqrt(stt) * std::sqrt(f.chi2) * independent_t(40),
                f.bound * 1e-9);
}

// Where the points scatter more than their errors allow, the offset the line gives at a time is
// no surer than its rate: its bound is widened by the same factor.
TEST(CoreFit, TheOffsetsBoundIsWidenedAsTheRatesIs) {
    const fit_point points[] = {{0, 0, 0.1}, {day, 0.6, 0.1}, {2 * day, 0, 0.1}, {3 * day, 0.6, 0.1}};
    const fit_result f = fit_line(points);
    ASSERT_TRUE(f.known);
    // Unwidened: w = 100 each, the mean time 1.5 d, sum w (t - t_w)^2 = 100 x 5 d^2.
    const double sw = 400, stt = 100 * 5 * day * day;
    const double widened_by = f.bound / (1e6 / std::sqrt(stt));
    ASSERT_GT(widened_by, 1.5);
    for (const double t : {0.0, 1.5 * day, 10 * day}) {
        const double d = t - 1.5 * day;
        EXPECT_NEAR(offset_at(f, t).bound, widened_by * std::sqrt(1 / sw + d * d / stt), 1e-12)
            << t;
    }
}

}  // namespace
}  // namespace kronlog
