#include "mux/mux-state.hpp"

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
