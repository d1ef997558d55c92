// The weighted straight line through a stretch's points: its closed forms, and how often its
// bound holds the true rate.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/drift.hpp"
#include "core/fit.hpp"

namespace kronlog {
namespace {

constexpr double day = 86400;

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
        // bound widened by sqrt(24), and the middle point 4 errors off.
        {"one point struck late",
         {{0, 0, 0.1}, {day, 0.6, 0.1}, {2 * day, 0, 0.1}}, true, 0,
         1e6 / std::sqrt(100 * 2 * day * day) * std::sqrt(24.0), 0.2, 24, true,
         {false, true, false}},
        // Residuals 0.04, -0.12, 0.12, -0.04 on 0.1 s errors: chi-square 3.2 over two degrees
        // of freedom, under the limit.
        {"scatter the errors allow",
         {{0, 0.1, 0.1}, {day, -0.1, 0.1}, {2 * day, 0.1, 0.1}, {3 * day, -0.1, 0.1}}, true,
         -0.04e6 / day, 1e6 / std::sqrt(100 * 5 * day * day), 0.06, 1.6, false,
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
        EXPECT_EQ(r.outliers, c.outliers);
        EXPECT_EQ(r.residuals.size(), c.points.size());
        if (!c.known)
            continue;
        EXPECT_NEAR(r.ppm, c.ppm, 1e-9 + std::fabs(c.ppm) * 1e-9);
        EXPECT_NEAR(r.bound, c.bound, c.bound * 1e-9);
        EXPECT_NEAR(r.intercept, c.intercept, 1e-9);
        EXPECT_EQ(r.widened, c.widened);
        EXPECT_NEAR(r.chi2, c.chi2, 1e-9);
        for (std::size_t i = 0; i < c.points.size(); ++i)
            EXPECT_NEAR(r.residuals[i],
                        c.points[i].offset - (r.intercept + r.ppm / 1e6 * c.points[i].elapsed),
                        1e-12);
    }
}

// The two-point figures are exactly those of compute_rate, which row 21 shows.
TEST(CoreFit, TwoPointsMatchTheSingleMeasurement) {
    const rate e = compute_rate({12, 0, 0, 0, 3, 1, 1990}, {12, 0, 0, 0, 4, 10, 1990},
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

}  // namespace
}  // namespace kronlog
