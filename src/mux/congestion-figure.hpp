#pragma once

#include <cstdint>

// The congestion figure the host reads for an output (0 to 1), from what its
// queue knows. Host-free.
//
// At one moment the figure is 1 while video is being dropped (the queue
// waits for the next keyframe, or dropped a frame just now), else the queued
// media time against the drop threshold. What the host reads is smoothed:
// the figure rises at once and falls by at most `fall_us`'s worth per
// microsecond of media time, so a reading between two drops of a congested
// link, when the queue has just drained, is not 0. Media time, not the wall
// clock: the figure only moves as the stream does.
struct QueueMoment {
	// The newest media time pushed, on the connection's time line.
	int64_t media_us = 0;
	// Media time between the oldest queued packet and the newest one.
	int64_t span_us = 0;
	int64_t drop_after_us = 0;
	// Video waits for the next keyframe, or a frame was dropped just now.
	bool dropping = false;
};

// The figure at one moment, without smoothing.
float instant_congestion(const QueueMoment &moment);

class CongestionFigure {
public:
	// From 1 to 0 in 3 s of media time: longer than the keyframe interval
	// of a dropping stream, short enough that a recovered link reads 0 soon.
	static constexpr int64_t default_fall_us = 3000000;

	explicit CongestionFigure(int64_t fall_us = default_fall_us) : fall_us_(fall_us) {}

	// The figure after `moment`.
	float update(const QueueMoment &moment);
	float value() const { return level_; }
	void reset();

private:
	int64_t fall_us_;
	float level_ = 0.0f;
	bool started_ = false;
	int64_t at_us_ = 0;
};
