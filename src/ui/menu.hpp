// The main menu with its live clock: the program's one loop.
#pragma once

namespace kronlog {

// Paints the menu and runs the chosen actions until choice 5, then leaves a cleared light grey
// screen with the cursor showing.
void run_menu();

}  // namespace kronlog
