// A chart of a stretch's offsets against the time since its mark, with the fitted line, as
// lines of text to print.
#pragma once

#include <string>
#include <vector>

#include "core/history.hpp"

namespace kronlog {

// The chart's size at most, in character cells, its labels included.
inline constexpr int chart_columns = 72;
inline constexpr int chart_rows = 16;

// Braille cells, each of two by four dots, where braille is true (a UTF-8 terminal); plain
// ASCII otherwise: '*' a fitted point, 'o' one left out, '.' the line.
std::vector<std::string> draw_chart(const stretch& s, bool braille);

}  // namespace kronlog
