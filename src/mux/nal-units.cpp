#include "mux/nal-units.hpp"

#include "mux/av-handles.hpp"

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/defs.h>
#include <libavcodec/packet.h>
#include <libavutil/mem.h>
}

const uint8_t aud_bytes[6] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};

namespace {

// Length of the start code at `i`, 0 when there is none.
size_t start_code_at(const uint8_t *d, size_t size, size_t i)
{
	if (i + 4 <= size && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1)
		return 4;
	if (i + 3 <= size && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
		return 3;
	return 0;
}

// Appends a run of 16-bit-length entries. False when an entry runs past the end.
bool append_entries(const uint8_t *header, size_t size, size_t &pos, unsigned count, std::vector<uint8_t> &out)
{
	// pos never exceeds size here, so size - pos cannot wrap, and len is compared with what
	// remains. pos is left after the last entry read, where the caller expects the PPS count once
	// the SPS list is done.
	for (unsigned n = 0; n < count; n++) {
		if (size - pos < 2)
			return true; // the list ends early
		// The length is big-endian: 00 19 gives 25, and the next 25 bytes become one unit.
		size_t len = (static_cast<size_t>(header[pos]) << 8) | header[pos + 1];
		pos += 2;
		if (len > size - pos)
			return false;
		static const uint8_t start_code[4] = {0, 0, 0, 1};
		out.insert(out.end(), start_code, start_code + 4);
		out.insert(out.end(), header + pos, header + pos + len);
		pos += len;
	}
	return true;
}

} // namespace

bool is_annexb(const uint8_t *data, size_t size)
{
	if (!data || size == 0)
		return false;
	if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
		return true;
	return size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

uint32_t nal_type_mask(const uint8_t *data, size_t size)
{
	if (!data || size < 5)
		return 0;
	// Positions i with i + 5 <= size are examined, a 4-byte start code
	// before a 3-byte one. Every start code ends in 00 00 01 at some j: its
	// header is j + 3, seen from i = j, or from i = j - 1 when a fourth zero
	// leads. The 01 bytes are found with memchr, which keeps large packets cheap.
	uint32_t mask = 0;
	const uint8_t *end = data + size;
	// Starting at the third byte keeps j from going below zero.
	const uint8_t *p = data + 2;
	while (p < end && (p = static_cast<const uint8_t *>(memchr(p, 1, static_cast<size_t>(end - p))))) {
		size_t j = static_cast<size_t>(p - data) - 2;
		if (data[j] == 0 && data[j + 1] == 0) {
			// For 00 00 00 01 65 the 01 is at index 3, so j is 1: j + 5 is past the size of 5, but
			// the leading zero and j + 4 = 5 let it count, setting bit 5. Either condition also
			// keeps data[j + 3] in bounds.
			bool seen = j + 5 <= size || (j >= 1 && data[j - 1] == 0 && j + 4 <= size);
			if (seen)
				mask |= 1u << (data[j + 3] & 0x1f);
		}
		p++;
	}
	return mask;
}

bool has_nal_type(const uint8_t *data, size_t size, int type)
{
	// A shift by a negative count or by 32 and more would be undefined.
	if (type < 0 || type > 31)
		return false;
	return (nal_type_mask(data, size) >> type) & 1u;
}

bool avcc_to_annexb(const uint8_t *header, size_t size, uint8_t **out, size_t *out_size)
{
	if (!out || !out_size)
		return false;
	*out = nullptr;
	*out_size = 0;
	if (!header || size < 8 || header[0] != 1)
		return false;
	std::vector<uint8_t> units;
	size_t pos = 6;
	if (!append_entries(header, size, pos, header[5] & 0x1f, units))
		return false;
	if (pos >= size)
		return false;
	unsigned pps_count = header[pos++];
	if (!append_entries(header, size, pos, pps_count, units))
		return false;
	return copy_to_av_buffer(units.data(), units.size(), out, out_size);
}

std::string nal_types_string(const uint8_t *data, size_t size, size_t limit)
{
	if (!data || size < 4)
		return "[]";
	std::string list;
	size_t listed = 0;
	size_t pos = 0;
	while (listed < limit) {
		size_t sc = start_code_at(data, size, pos);
		if (sc) {
			size_t header = pos + sc;
			if (header < size) {
				if (listed)
					list += ",";
				list += std::to_string(data[header] & 0x1f);
				listed++;
			}
			// Scanning goes on only while four bytes remain after this header, room for the
			// longest start code.
			if (header + 5 > size)
				break;
			pos = header + 1;
		} else {
			if (pos + 5 > size)
				break;
			pos++;
		}
	}
	return "[" + list + "]";
}

bool prepend_bytes(AVPacket *packet, const uint8_t *prefix, size_t prefix_size)
{
	if (!packet || !packet->data || packet->size <= 0)
		return false;
	if (prefix_size >
	    static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) - static_cast<size_t>(packet->size))
		return false;
	const size_t size = static_cast<size_t>(packet->size);
	AvPacketPtr out(av_packet_alloc());
	if (!out || av_new_packet(out.get(), static_cast<int>(prefix_size + size)) < 0) {
		av_packet_unref(packet);
		return false;
	}
	if (prefix_size)
		memcpy(out->data, prefix, prefix_size);
	memcpy(out->data + prefix_size, packet->data, size);
	// av_new_packet sets these fields to defaults, so they are copied before the source is
	// unreferenced.
	out->pts = packet->pts;
	out->dts = packet->dts;
	out->duration = packet->duration;
	out->pos = packet->pos;
	out->stream_index = packet->stream_index;
	out->flags = packet->flags;
	av_packet_unref(packet);
	// The destination must be blank by now: av_packet_move_ref overwrites it without releasing
	// what it held.
	av_packet_move_ref(packet, out.get());
	return true;
}

// An existing delimiter is not looked for; send_filtered checks the type mask before calling.
bool prepend_aud(AVPacket *packet)
{
	return prepend_bytes(packet, aud_bytes, sizeof(aud_bytes));
}
