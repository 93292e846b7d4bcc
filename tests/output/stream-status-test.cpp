// What the dock makes of the stream's counters: the send rate over the last
// seconds, the running time and the countdown to the next attempt.

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "output/stream-status.hpp"

namespace {

constexpr uint64_t s = 1000000000ULL;
constexpr uint64_t ms = 1000000ULL;

} // namespace

TEST(StreamStatus, Durations)
{
	const struct {
		uint64_t seconds;
		const char *text;
	} cases[] = {
		{0, "0:00"},     {5, "0:05"},       {59, "0:59"},      {60, "1:00"},        {754, "12:34"},
		{3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}, {36000, "10:00:00"}, {360000, "100:00:00"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

TEST(StreamStatus, Countdown)
{
	const struct {
		uint64_t now;
		uint64_t at;
		uint64_t seconds;
	} cases[] = {
		{10 * s, 10 * s, 0}, {11 * s, 10 * s, 0},     {10 * s, 10 * s + 1, 1},
		{10 * s, 11 * s, 1}, {10 * s, 11 * s + 1, 2}, {10 * s, 12 * s + 500 * ms, 3},
		{0, 30 * s, 30},
	};
	for (const auto &c : cases)
		EXPECT_EQ(seconds_until(c.now, c.at), c.seconds) << c.now << " → " << c.at;
}

TEST(StreamStatus, RateOverTheLastSeconds)
{
	const struct {
		const char *what;
		std::vector<std::pair<uint64_t, uint64_t>> samples; // (ns, total bytes)
		uint64_t kbps;
	} cases[] = {
		{"no sample", {}, 0},
		{"one sample", {{1 * s, 1000}}, 0},
		{"125000 bytes in 1 s", {{1 * s, 0}, {2 * s, 125000}}, 1000},
		{"steady 4000 kbps", {{0, 0}, {500 * ms, 250000}, {1 * s, 500000}, {1500 * ms, 750000}}, 4000},
		// Only the last three seconds count: the burst at the start has left the window.
		{"old burst forgotten",
		 {{0, 0}, {1 * s, 10000000}, {2 * s, 10000000}, {3 * s, 10000000}, {4 * s, 10000000}, {5 * s, 10125000}},
		 333},
		{"nothing sent", {{0, 5000}, {1 * s, 5000}, {2 * s, 5000}}, 0},
		// A new stream counts from zero again.
		{"count went down", {{0, 900000}, {1 * s, 1000000}, {2 * s, 0}, {3 * s, 250000}}, 2000},
		{"same instant", {{1 * s, 0}, {1 * s, 5000}}, 0},
	};
	for (const auto &c : cases) {
		RateMeter meter;
		for (const auto &[ns, bytes] : c.samples)
			meter.add(ns, bytes);
		EXPECT_EQ(meter.kbps(), c.kbps) << c.what;
	}
}

TEST(StreamStatus, RateMeterStaysBounded)
{
	// Ten samples a second for an hour: the meter keeps its window, no more.
	RateMeter meter;
	for (uint64_t i = 0; i <= 36000; i++)
		meter.add(i * 100 * ms, i * 12500);
	EXPECT_EQ(meter.kbps(), 1000u);
	meter.reset();
	EXPECT_EQ(meter.kbps(), 0u);
}

TEST(StreamStatus, PhaseNames)
{
	EXPECT_STREQ(stream_phase_name(StreamPhase::stopped), "stopped");
	EXPECT_STREQ(stream_phase_name(StreamPhase::connecting), "connecting");
	EXPECT_STREQ(stream_phase_name(StreamPhase::live), "live");
	EXPECT_STREQ(stream_phase_name(StreamPhase::reconnecting), "reconnecting");
	EXPECT_STREQ(stream_phase_name(StreamPhase::failed), "failed");
}
