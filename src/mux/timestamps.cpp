/*
 * Repairs and shifts timestamps; the caller keeps each stream's `last_dts` between calls.
 */
#include "mux/timestamps.hpp"

extern "C" {
#include <libavutil/avutil.h>
}

void fix_dts(int64_t &pts, int64_t &dts, int64_t &last_dts)
{
	if (dts == AV_NOPTS_VALUE)
		return;
	// With `last_dts` 100, a dts of 90 and a pts of 95 both become 101.
	if (last_dts != AV_NOPTS_VALUE && dts <= last_dts)
		dts = last_dts + 1;
	if (pts != AV_NOPTS_VALUE && pts < dts)
		pts = dts;
	last_dts = dts;
}

int64_t rebase_timestamp(int64_t ts, int64_t origin)
{
	if (ts == AV_NOPTS_VALUE || origin == AV_NOPTS_VALUE)
		return ts;
	return ts - origin;
}
