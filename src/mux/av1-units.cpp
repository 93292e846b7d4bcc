#include "mux/av1-units.hpp"

#include "mux/av-handles.hpp"

#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

const uint8_t av1_temporal_delimiter[2] = {0x12, 0x00};

namespace {

// The unsigned LEB128 at `pos` (at most 8 bytes); false when it runs past the end.
bool read_leb128(const uint8_t *data, size_t size, size_t &pos, uint64_t &value)
{
	value = 0;
	for (int i = 0; i < 8; i++) {
		if (pos >= size)
			return false;
		const uint8_t byte = data[pos++];
		value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
		if (!(byte & 0x80))
			return true;
	}
	return false;
}

struct Obu {
	int type = 0;
	size_t start = 0;   // its header's first byte
	size_t payload = 0; // its payload's first byte
	size_t end = 0;     // one past its last byte
};

// The OBU at `pos`, when it is whole; a unit without size field runs to the end.
bool next_obu(const uint8_t *data, size_t size, size_t pos, Obu &obu)
{
	if (pos >= size)
		return false;
	const uint8_t header = data[pos];
	if (header & 0x80) // the forbidden bit
		return false;
	obu.type = (header >> 3) & 0x0f;
	obu.start = pos;
	size_t at = pos + 1 + ((header & 0x04) ? 1 : 0); // the extension byte
	if (at > size)
		return false;
	if (!(header & 0x02)) {
		obu.payload = at;
		obu.end = size;
		return true;
	}
	uint64_t length = 0;
	if (!read_leb128(data, size, at, length) || length > size - at)
		return false;
	obu.payload = at;
	obu.end = at + static_cast<size_t>(length);
	return true;
}

} // namespace

Av1Units scan_av1_units(const uint8_t *data, size_t size)
{
	Av1Units units;
	if (!data)
		return units;
	Obu obu;
	for (size_t pos = 0; next_obu(data, size, pos, obu); pos = obu.end) {
		units.parsed = true;
		switch (obu.type) {
		case av1_obu_temporal_delimiter:
			units.delimiter = true;
			break;
		case av1_obu_sequence_header:
			units.sequence_header = true;
			break;
		case av1_obu_frame_header:
		case av1_obu_frame:
			// show_existing_frame (0), then frame_type KEY_FRAME (0) in
			// its first bits: streams carry no reduced still-picture header.
			if (obu.payload < obu.end && (data[obu.payload] & 0xe0) == 0)
				units.key_frame = true;
			break;
		default:
			break;
		}
	}
	return units;
}

bool av1_sequence_header(const uint8_t *header, size_t size, uint8_t **out, size_t *out_size)
{
	if (!out || !out_size)
		return false;
	*out = nullptr;
	*out_size = 0;
	if (!header || size == 0)
		return false;
	// av1C: four bytes of configuration, then the configuration OBUs.
	size_t pos = header[0] == 0x81 ? 4 : 0;
	Obu obu;
	for (; next_obu(header, size, pos, obu); pos = obu.end) {
		if (obu.type == av1_obu_sequence_header) {
			return copy_to_av_buffer(header + obu.start, obu.end - obu.start, out, out_size);
		}
	}
	return false;
}
