// The least an ncurses program does to show something: set up the terminal, paint one line and
// wait for a key. kronlog's start-up is measured against it.
#include <curses.h>

#include <clocale>

int main() {
    std::setlocale(LC_CTYPE, "");
    initscr();
    cbreak();
    noecho();
    mvaddstr(0, 0, "tiny_curses is ready");
    refresh();
    getch();
    endwin();
    return 0;
}
