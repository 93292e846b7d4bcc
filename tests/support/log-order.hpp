#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nbtest {

// Each needle is found in a line logged since `since`, in this order.
bool logged_in_order(const std::vector<std::string> &needles, size_t since);

} // namespace nbtest
