#include "mux/mux-state.hpp"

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
	path.buffers = &buffers;
}

void MuxState::clear_pending()
{
	pending_video.clear();
	for (auto &slot : pending_audio)
		slot.clear();
}

void build_url(OutputSettings &settings)
{
	Destination d = build_url(settings.server, settings.key);
	settings.url = std::move(d.url);
	settings.tc_url = std::move(d.tc_url);
}
