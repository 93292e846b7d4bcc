#pragma once

#include <string>

namespace nbtest {

// Makes sure DISPLAY names a running X server: the one the test runner gave,
// or an Xvfb of this process's own (ended by its pid at exit).
std::string ensure_x_display();

} // namespace nbtest
