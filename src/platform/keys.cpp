#include "platform/keys.hpp"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "platform/cp437.hpp"

namespace kronlog {

namespace {

int scan_code(unsigned key) {
    if (key >= KEY_F(1) && key <= KEY_F(10))
        return 59 + static_cast<int>(key - KEY_F(1));
    switch (key) {
    case KEY_F(11): return 133;
    case KEY_F(12): return 134;
    case KEY_HOME: case KEY_A1: return 71;
    case KEY_UP: return 72;
    case KEY_PPAGE: case KEY_A3: return 73;
    case KEY_LEFT: return 75;
    case KEY_B2: return 76;
    case KEY_RIGHT: return 77;
    case KEY_END: case KEY_C1: return 79;
    case KEY_DOWN: return 80;
    case KEY_NPAGE: case KEY_C3: return 81;
    case KEY_IC: return 82;
    case KEY_DC: return 83;
    default: return 0;
    }
}

int one(int codes[2], int c) {
    codes[0] = c;
    return 1;
}

int two(int codes[2], int scan) {
    codes[0] = 0;
    codes[1] = scan;
    return 2;
}

}  // namespace

int pc_key_codes(bool function_key, unsigned code, int codes[2]) {
    if (function_key) {
        if (code == KEY_BACKSPACE)
            return one(codes, 8);
        if (code == KEY_ENTER)
            return one(codes, 13);
        const int scan = scan_code(code);
        return scan ? two(codes, scan) : 0;
    }
    if (code == 0x7F)  // most terminals send DEL for Backspace
        return one(codes, 8);
    if (code == 0)  // Ctrl-@ is an extended key on the PC
        return two(codes, 3);
    const int byte = cp437_from_unicode(static_cast<char32_t>(code));
    return byte < 0 ? 0 : one(codes, byte);
}

}  // namespace kronlog
