/*
 * Turns a queue's state into a load figure that jumps up at once and decays linearly with media
 * time. Each update keeps the larger of the momentary figure and the decayed level.
 */
#include "mux/congestion-figure.hpp"

#include <algorithm>

float instant_congestion(const QueueMoment &moment)
{
	if (moment.dropping)
		return 1.0f;
	if (moment.drop_after_us <= 0 || moment.span_us <= 0)
		return 0.0f;
	const double ratio = static_cast<double>(moment.span_us) / static_cast<double>(moment.drop_after_us);
	return static_cast<float>(std::clamp(ratio, 0.0, 1.0));
}

float CongestionFigure::update(const QueueMoment &moment)
{
	const float now = instant_congestion(moment);
	// Media time only counts forwards (audio and video interleave, and a
	// queue that starts over may step back).
	int64_t elapsed = 0;
	if (started_ && moment.media_us > at_us_)
		elapsed = moment.media_us - at_us_;
	// Holds the newest time seen, so a step back is not counted again as elapsed time.
	if (!started_ || moment.media_us > at_us_)
		at_us_ = moment.media_us;
	started_ = true;
	float fallen = level_;
	// From level 1 with a 3 s fall, 1.5 s elapsed leaves 0.5.
	if (elapsed > 0)
		fallen = fall_us_ > 0 ? static_cast<float>(std::max(0.0, static_cast<double>(level_) -
										 static_cast<double>(elapsed) /
											 static_cast<double>(fall_us_)))
				      : 0.0f;
	level_ = std::max(now, fallen);
	return level_;
}

void CongestionFigure::reset()
{
	level_ = 0.0f;
	started_ = false;
	at_us_ = 0;
}
