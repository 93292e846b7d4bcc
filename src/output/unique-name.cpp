/*
 * Builds names from a prefix, the calendar second and an atomic counter starting at 0, so that
 * calls made at the same time get different numbers.
 */
#include "output/unique-name.hpp"

#include <atomic>
#include <ctime>

namespace {

std::atomic<uint64_t> name_counter{0};

} // namespace

std::string format_unique_name(const std::string &prefix, int64_t seconds, uint64_t counter)
{
	return prefix + "_" + std::to_string(seconds) + "_" + std::to_string(counter);
}

std::string make_unique_name(const std::string &prefix)
{
	const uint64_t n = name_counter.fetch_add(1);
	const int64_t t = static_cast<int64_t>(std::time(nullptr));
	return format_unique_name(prefix, t, n);
}
