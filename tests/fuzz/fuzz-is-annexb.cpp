// is_annexb and prepend_aud on arbitrary packets.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mux/nal-units.hpp"

extern "C" {
#include <libavcodec/packet.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	auto *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
	if (size)
		memcpy(copy, data, size);
	bool annexb = is_annexb(size ? copy : nullptr, size);
	// The size tests come first, so short input is never read past its end.
	bool expected = (size >= 3 && copy[0] == 0 && copy[1] == 0 && copy[2] == 1) ||
			(size >= 4 && copy[0] == 0 && copy[1] == 0 && copy[2] == 0 && copy[3] == 1);
	if (annexb != expected)
		__builtin_trap();
	free(copy);

	AVPacket *packet = av_packet_alloc();
	if (size && av_new_packet(packet, static_cast<int>(size)) == 0) {
		memcpy(packet->data, data, size);
		// An arbitrary time stamp that must survive, since prepending replaces the packet's data.
		packet->pts = 7;
		// The packet must grow by exactly the 6 bytes of aud_bytes, with the old payload unchanged
		// behind them and the new unit found by has_nal_type.
		if (!prepend_aud(packet) || packet->size != static_cast<int>(size) + 6 ||
		    memcmp(packet->data, aud_bytes, 6) != 0 || memcmp(packet->data + 6, data, size) != 0 ||
		    packet->pts != 7 || !has_nal_type(packet->data, packet->size, nal_type_aud))
			__builtin_trap();
	} else if (prepend_aud(packet)) {
		// A packet without data must be refused.
		__builtin_trap();
	}
	av_packet_free(&packet);
	return 0;
}
