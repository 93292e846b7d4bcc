#include "mux/mux-state.hpp"

#include "mux/destination.hpp"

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
