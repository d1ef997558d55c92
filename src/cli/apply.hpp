// Setting the kernel's correction from the command line: the one the fit of the mark in use
// advises, the last one set again, or the kernel's defaults; each setting is logged.
#pragma once

#include <cstdio>

namespace kronlog {

enum class apply_mode {
    advised,  // the correction the fit of the mark's stretch advises now
    saved,    // the tick and freq of the log's last correction line, again
    nominal,  // the kernel's defaults: the nominal tick and freq 0
};

// Sets the correction of mode with one call, logs a correction line and tells on out what it set;
// with dry_run, tells what it would set and sets nothing. Refused, it sets and logs nothing and
// tells why on err in one line. Where the log does not take the line, the correction set is
// taken back. The exit status: 0 when set (or in force already), 1 when not.
int apply_command(apply_mode mode, bool dry_run, std::FILE* out, std::FILE* err);

}  // namespace kronlog
