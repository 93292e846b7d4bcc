/*
 * Turns stream state and raw counters into what is shown: fixed phase names, clock-style
 * durations, a rounded-up countdown and a send rate. The rate meter is a ring of time and
 * byte-total samples that add() fills; kbps() compares only the oldest with the newest. It takes
 * no lock, so sharing it between threads needs one outside.
 */
#include "output/stream-status.hpp"

#include <cstdio>

const char *stream_phase_name(StreamPhase phase)
{
	switch (phase) {
	case StreamPhase::stopped:
		return "stopped";
	case StreamPhase::connecting:
		return "connecting";
	case StreamPhase::live:
		return "live";
	case StreamPhase::reconnecting:
		return "reconnecting";
	case StreamPhase::failed:
		return "failed";
	}
	return "stopped";
}

std::string format_duration(uint64_t seconds)
{
	// 3725 seconds give 1:02:05, while 65 give 1:05.
	const uint64_t h = seconds / 3600;
	const uint64_t m = (seconds / 60) % 60;
	const uint64_t s = seconds % 60;
	char text[48];
	if (h > 0)
		snprintf(text, sizeof(text), "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
			 static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
	else
		snprintf(text, sizeof(text), "%llu:%02llu", static_cast<unsigned long long>(m),
			 static_cast<unsigned long long>(s));
	return text;
}

uint64_t seconds_until(uint64_t now_ns, uint64_t at_ns)
{
	if (at_ns <= now_ns)
		return 0;
	// Adding a nanosecond less than a second rounds up: 1 ns left gives 1, 2.5 s give 3.
	return (at_ns - now_ns + 999999999ULL) / 1000000000ULL;
}

void RateMeter::add(uint64_t now_ns, uint64_t total_bytes)
{
	if (count > 0) {
		const Sample &newest = samples[(first + count - 1) % capacity];
		// Starting afresh keeps the unsigned differences here and in kbps() from wrapping.
		if (total_bytes < newest.bytes || now_ns < newest.ns)
			reset();
	}
	// Samples that left the window go, the newest always stays.
	while (count > 1 && now_ns - samples[first].ns > window_ns) {
		first = (first + 1) % capacity;
		count--;
	}
	// A full ring gives up its oldest sample, so fast sampling shortens the measured span.
	if (count == capacity) {
		first = (first + 1) % capacity;
		count--;
	}
	samples[(first + count) % capacity] = Sample{now_ns, total_bytes};
	count++;
}

uint64_t RateMeter::kbps() const
{
	if (count < 2)
		return 0;
	const Sample &oldest = samples[first];
	const Sample &newest = samples[(first + count - 1) % capacity];
	const uint64_t ns = newest.ns - oldest.ns;
	if (ns == 0)
		return 0;
	// 750000 bytes in 1000000000 ns give 6000 kbit/s; the added 0.5 rounds to nearest.
	const uint64_t bytes = newest.bytes - oldest.bytes;
	// bits per millisecond = kbit/s; in doubles, so that no product overflows.
	return static_cast<uint64_t>(static_cast<double>(bytes) * 8.0 * 1e6 / static_cast<double>(ns) + 0.5);
}

void RateMeter::reset()
{
	count = 0;
	first = 0;
}
