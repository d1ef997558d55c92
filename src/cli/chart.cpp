#include "cli/chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/words.hpp"

namespace kronlog {

namespace {

constexpr int plot_columns = 60;
// Under them the axis and its labels. An odd number of rows puts the middle label's row at the
// exact middle of the range.
constexpr int plot_rows = chart_rows - 2;
static_assert(plot_rows % 2 == 1);

// The offset labels' decimals: enough to tell the three apart, step apart, and no fewer than a
// millisecond's.
int label_decimals(double step) {
    int decimals = 3;
    while (decimals < 9 && step < 10 * std::pow(10.0, -decimals))
        ++decimals;
    return decimals;
}

std::string offset_label(double x, int decimals) {
    char text[400];
    std::snprintf(text, sizeof text, "%.*f s", decimals, x);
    const std::string_view label = text;
    // A value that rounds to zero is zero, not "-0.000".
    if (label.starts_with('-') && label.find_first_of("123456789") == std::string_view::npos)
        return offset_label(0.0, decimals);
    return text;
}

// UTF-8 of the braille cell with dots bits.
std::string braille_cell(unsigned bits) {
    const unsigned c = 0x2800 + bits;
    std::string s;
    s += static_cast<char>(0xe0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
    return s;
}

}  // namespace

std::vector<std::string> draw_chart(const stretch& s, bool braille) {
    // Dots across and down: a braille cell holds two by four, a character one.
    const int sub_x = braille ? 2 : 1;
    const int sub_y = braille ? 4 : 1;
    const int dots_x = plot_columns * sub_x;
    const int dots_y = plot_rows * sub_y;

    // The chart is scaled to the fitted points and their line; a point left out beyond them is
    // drawn at the edge, so that a far one does not press the fitted ones onto one row.
    const auto fitted = std::any_of(s.points.begin(), s.points.end(),
                                    [](const history_point& p) { return p.fitted; });
    double t_max = 0;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const history_point& p : s.points)
        if (p.fitted || !fitted) {
            t_max = std::max(t_max, p.elapsed);
            lo = std::min(lo, p.offset);
            hi = std::max(hi, p.offset);
        }
    const auto line_at = [&](double t) { return s.fit.intercept + s.fit.ppm / 1e6 * t; };
    if (s.fit.known)
        for (const double t : {0.0, t_max}) {
            lo = std::min(lo, line_at(t));
            hi = std::max(hi, line_at(t));
        }
    if (!(t_max > 0))
        t_max = 1;
    if (!(hi > lo)) {
        lo -= 0.5;
        hi += 0.5;
    }
    const auto column = [&](double t) {
        return std::clamp(static_cast<int>(std::lround(t / t_max * (dots_x - 1))), 0, dots_x - 1);
    };
    const auto row = [&](double x) {
        return std::clamp(static_cast<int>(std::lround((hi - x) / (hi - lo) * (dots_y - 1))), 0,
                          dots_y - 1);
    };

    // What each dot shows: 0 nothing, 1 the line, 2 a point left out, 3 a fitted point.
    std::vector<std::vector<int>> dots(static_cast<std::size_t>(dots_y),
                                       std::vector<int>(static_cast<std::size_t>(dots_x), 0));
    const auto put = [&](int y, int x, int what) {
        int& d = dots[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
        d = std::max(d, what);
    };
    if (s.fit.known)
        for (int x = 0; x < dots_x; ++x)
            put(row(line_at(t_max * x / (dots_x - 1))), x, 1);
    // A point fills its whole cell, so that it stands out of the line's dots; a point left out
    // only its corners.
    for (const history_point& p : s.points) {
        const int y0 = row(p.offset) / sub_y * sub_y;
        const int x0 = column(p.elapsed) / sub_x * sub_x;
        for (int dy = 0; dy < sub_y; ++dy)
            for (int dx = 0; dx < sub_x; ++dx)
                if (p.fitted || dy == 0 || dy == sub_y - 1)
                    put(y0 + dy, x0 + dx, p.fitted ? 3 : 2);
    }

    // The labels of the top, middle and bottom rows, right-aligned before the axis.
    const int decimals = label_decimals((hi - lo) / 2);
    const std::string labels[] = {offset_label(hi, decimals),
                                  offset_label((hi + lo) / 2, decimals),
                                  offset_label(lo, decimals)};
    // "-123.456 s |": ten columns for a label, or as many as the longest takes.
    std::size_t label_width = 10;
    for (const std::string& l : labels)
        label_width = std::max(label_width, l.size());
    const auto labelled = [&](const std::string& label) {
        return std::string(label_width - label.size(), ' ') + label + " |";
    };
    const auto cell_used = [&](int r, int c) {
        for (int dy = 0; dy < sub_y; ++dy)
            for (int dx = 0; dx < sub_x; ++dx)
                if (dots[static_cast<std::size_t>(r * sub_y + dy)]
                        [static_cast<std::size_t>(c * sub_x + dx)])
                    return true;
        return false;
    };
    std::vector<std::string> lines;
    for (int r = 0; r < plot_rows; ++r) {
        std::string line;
        if (r == 0)
            line = labelled(labels[0]);
        else if (r == plot_rows / 2)
            line = labelled(labels[1]);
        else if (r == plot_rows - 1)
            line = labelled(labels[2]);
        else
            line = labelled("");
        // The row ends at its last cell with a dot in it: no line ends in spaces.
        int last = plot_columns - 1;
        while (last >= 0 && !cell_used(r, last))
            --last;
        for (int c = 0; c <= last; ++c) {
            if (braille) {
                // The dots of a cell, numbered down the left column then the right, and the
                // bottom row last.
                static constexpr unsigned bit[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20},
                                                       {0x40, 0x80}};
                unsigned bits = 0;
                for (int dy = 0; dy < 4; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        if (dots[static_cast<std::size_t>(r * 4 + dy)]
                                [static_cast<std::size_t>(c * 2 + dx)])
                            bits |= bit[dy][dx];
                line += bits ? braille_cell(bits) : " ";
            } else {
                static constexpr char shape[] = {' ', '.', 'o', '*'};
                line += shape[dots[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]];
            }
        }
        lines.push_back(line);
    }
    lines.push_back(std::string(label_width + 1, ' ') + "+" + std::string(plot_columns, '-'));
    const std::string right = span_in_one_unit(t_max, 0);
    // A stretch a correction began is drawn from the correction on.
    std::string axis = std::string(label_width + 2, ' ') +
                       (s.corrected ? "0 (time after the correction)" : "0 (time after the mark)");
    axis.resize(label_width + 2 + plot_columns - right.size(), ' ');
    lines.push_back(axis + right);
    return lines;
}

}  // namespace kronlog
