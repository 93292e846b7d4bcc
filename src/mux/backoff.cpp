/*
 * Both results saturate: the failure count at its cap, the retry time at the largest uint64_t.
 */
#include "mux/backoff.hpp"

#include <algorithm>
#include <limits>

uint64_t reconnect_wait_ns(uint32_t failures)
{
	return std::min(failures, reconnect_backoff_cap) * reconnect_step_ns;
}

uint64_t retry_time_ns(uint64_t now_ns, uint64_t wait_ns)
{
	uint64_t max = std::numeric_limits<uint64_t>::max();
	// Comparing against max - now_ns cannot overflow, unlike the sum.
	return wait_ns > max - now_ns ? max : now_ns + wait_ns;
}
