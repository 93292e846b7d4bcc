/*
 * Walks the log lines once with a cursor into the needles, which one line can advance by one at
 * most.
 */
#include "log-order.hpp"

#include "obs-host.hpp"

namespace nbtest {

bool logged_in_order(const std::vector<std::string> &needles, size_t since)
{
	const auto lines = HostLog::lines_since(since);
	size_t next = 0;
	for (const auto &line : lines) {
		if (next < needles.size() && line.find(needles[next]) != std::string::npos)
			next++;
	}
	return next == needles.size();
}

} // namespace nbtest
