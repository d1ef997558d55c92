#include "platform/attrs.hpp"

namespace kronlog {

namespace {
// The PC palette runs black, blue, green, cyan, red, magenta, brown, grey; a terminal's runs
// black, red, green, yellow, blue, magenta, cyan, white.
constexpr int terminal_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

style style_for(unsigned char attr, int colours) {
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    const bool bright = fg & 0x08;
    style st{-1, -1, false, false, (attr & 0x80) != 0};
    if (colours >= 16) {
        st.fg = terminal_colour[fg & 7] + (bright ? 8 : 0);
        st.bg = terminal_colour[bg];
    } else if (colours >= 8) {
        st.fg = terminal_colour[fg & 7];
        st.bg = terminal_colour[bg];
        st.bold = bright;
    } else {
        // Without colour, bright text is bold and dark text on a coloured ground is reversed.
        st.bold = bright;
        st.reverse = bg != 0 && (fg & 7) == 0;
    }
    return st;
}

}  // namespace kronlog
