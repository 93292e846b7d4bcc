#include "mux/mux-state.hpp"

#include <cstring>

#include <util/bmem.h>

#include "mux/destination.hpp"

void PendingPacket::store(const encoder_packet &packet, bool keep_keyframe)
{
	clear();
	data = static_cast<uint8_t *>(bmemdup(packet.data, packet.size));
	size = packet.size;
	pts = packet.pts;
	dts = packet.dts;
	timebase_num = static_cast<uint32_t>(packet.timebase_num);
	timebase_den = static_cast<uint32_t>(packet.timebase_den);
	keyframe = keep_keyframe ? packet.keyframe : false;
	present = true;
}

void PendingPacket::clear()
{
	bfree(data);
	data = nullptr;
	size = 0;
	pts = 0;
	dts = 0;
	timebase_num = 0;
	timebase_den = 0;
	keyframe = false;
	present = false;
}

MuxState::MuxState()
{
	last_audio_dts.fill(AV_NOPTS_VALUE);
	first_audio_pts.fill(AV_NOPTS_VALUE);
	first_audio_dts.fill(AV_NOPTS_VALUE);
}

void MuxState::clear_pending()
{
	pending_video.clear();
	for (auto &slot : pending_audio)
		slot.clear();
}

void MuxState::reset_timing()
{
	last_video_dts = AV_NOPTS_VALUE;
	last_audio_dts.fill(AV_NOPTS_VALUE);
	first_video_pts = AV_NOPTS_VALUE;
	first_video_dts = AV_NOPTS_VALUE;
	first_audio_pts.fill(AV_NOPTS_VALUE);
	first_audio_dts.fill(AV_NOPTS_VALUE);
}

void build_url(MuxState &state)
{
	Destination d = build_url(state.server, state.key);
	state.url = std::move(d.url);
	state.tc_url = std::move(d.tc_url);
}

int mux_interrupt_callback(void *opaque)
{
	auto *state = static_cast<MuxState *>(opaque);
	return state->stopping.load(std::memory_order_acquire) || state->abandon_io.load(std::memory_order_acquire) ? 1
														    : 0;
}
