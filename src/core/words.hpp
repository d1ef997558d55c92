// Pieces of the sentences kronlog says that every part of it shares, so that the screen and the
// command line word a thing alike.
#pragma once

#include <string>
#include <string_view>

namespace kronlog {

// Text a user gave (an argument, a file's name, a server) as it can be shown on one line: every
// byte outside printable ASCII is written as \xNN.
std::string shown(std::string_view text);

}  // namespace kronlog
