#pragma once

#include <cstdint>

// Decode timestamps of one stream strictly increasing: a dts not above the
// last one becomes last + 1, and a pts below its dts is raised to it.
// AV_NOPTS_VALUE as dts changes nothing.
void fix_dts(int64_t &pts, int64_t &dts, int64_t &last_dts);

// ts - origin, or ts unchanged while either is AV_NOPTS_VALUE.
int64_t rebase_timestamp(int64_t ts, int64_t origin);

// A timestamp as the argument of a log line's %lld.
inline long long lld(int64_t ts)
{
	return static_cast<long long>(ts);
}
