// The host clock under the clock services. Exactly one implementation is linked into a program:
// the real one into kronlog, a test double into the tests, so no test can set the real clock.
#pragma once

#include <ctime>

namespace kronlog {

timespec host_clock_now();
// 0, or the errno of the host's refusal.
int host_clock_set(const timespec& ts);
bool host_clock_synchronised();

}  // namespace kronlog
