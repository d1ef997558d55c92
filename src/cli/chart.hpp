// A chart of a stretch's offsets against the time since its mark, with the fitted line, as
// lines of text to print.
#pragma once

#include <string>
#include <vector>

#include "core/history.hpp"

namespace kronlog {

// The chart's height in lines, its axis and the axis's labels included. Its width is the plot's
// 60 columns and the offset labels before them: 72 for offsets below a thousand seconds told
// to the millisecond, never over 80 for offsets below 10^8 s.
inline constexpr int chart_rows = 17;

// The chart is scaled to the fitted points (the others beyond them drawn at its edge), its
// offsets labelled at the top, the middle and the bottom with as many decimals as tell them
// apart. Braille cells, each of two by four dots, where braille is true (a UTF-8 terminal); plain
// ASCII otherwise: '*' a fitted point, 'o' one left out, '.' the line.
std::vector<std::string> draw_chart(const stretch& s, bool braille);

}  // namespace kronlog
