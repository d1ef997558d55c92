// How a PC attribute byte is shown on a terminal with 16, 8 or no colours.
#pragma once

namespace kronlog {

struct style {
    int fg, bg;  // the terminal's colour numbers (ncurses order); -1 where it has no colour
    bool bold;
    bool reverse;
    bool blink;
};

// colours: how many colours the terminal has (16 or more, 8, or fewer for none).
style style_for(unsigned char attr, int colours);

}  // namespace kronlog
