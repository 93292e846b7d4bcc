#pragma once

#include <array>
#include <cstdint>
#include <string>

// Where the vertical stream stands, as the dock (and anything else that
// reports it) shows it.
enum class StreamPhase {
	stopped,      // not running, no problem to tell
	connecting,   // started, the first connection is being made
	live,         // connected and sending
	reconnecting, // the connection dropped; the next attempt is scheduled
	failed,       // not running because a start or the connection failed (see error)
};

// A copy of the stream's state at one moment, filled by
// VerticalOutput::status() from atomics and short critical sections only:
// reading it never waits for a start, a stop or the network. Times are on
// the host clock (os_gettime_ns).
struct StreamStatus {
	StreamPhase phase = StreamPhase::stopped;
	uint64_t total_bytes = 0;       // sent since the start (the output's own count)
	int dropped_frames = 0;         // video frames dropped since the start
	uint64_t started_ns = 0;        // when the running stream was started; 0 when none runs
	uint32_t reconnect_attempt = 0; // reconnecting: the number of the attempt that comes next
	uint64_t next_retry_ns = 0;     // reconnecting: when that attempt may be made
	uint32_t reconnects = 0;        // connections lost since the start
	std::string error;              // failed: why, in the user's words
};

// Stable lower-case name of a phase, for log lines and replies: "stopped",
// "connecting", "live", "reconnecting", "failed".
const char *stream_phase_name(StreamPhase phase);

// "m:ss" below an hour, "h:mm:ss" from then on.
std::string format_duration(uint64_t seconds);

// Whole seconds until `at_ns`, rounded up; 0 once it has passed.
uint64_t seconds_until(uint64_t now_ns, uint64_t at_ns);

// The send rate over the last few seconds, from samples of the byte count.
// Fixed size: a sample older than the window is overwritten.
class RateMeter {
public:
	static constexpr uint64_t window_ns = 3000000000ULL;

	// A byte count that went down (a new stream) starts the meter again.
	void add(uint64_t now_ns, uint64_t total_bytes);
	// Kilobits per second (1000 bits) between the oldest sample in the window
	// and the newest; 0 with fewer than two samples.
	uint64_t kbps() const;
	void reset();

private:
	struct Sample {
		uint64_t ns = 0;
		uint64_t bytes = 0;
	};
	static constexpr size_t capacity = 32;
	std::array<Sample, capacity> samples{};
	size_t count = 0; // samples held, the newest at (first + count - 1) % capacity
	size_t first = 0;
};
