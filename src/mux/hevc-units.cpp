#include "mux/hevc-units.hpp"

#include "mux/av-handles.hpp"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

const uint8_t hevc_aud_bytes[7] = {0x00, 0x00, 0x00, 0x01, 0x46, 0x01, 0x50};

namespace {

int unit_type(uint8_t first_header_byte)
{
	return (first_header_byte >> 1) & 0x3f;
}

} // namespace

uint64_t hevc_nal_type_mask(const uint8_t *data, size_t size)
{
	if (!data || size < 5)
		return 0;
	// As the H.264 scan: every 00 00 01 found with memchr, its header the
	// byte after, within the bytes that can hold a unit.
	uint64_t mask = 0;
	const uint8_t *end = data + size;
	const uint8_t *p = data + 2;
	while (p < end && (p = static_cast<const uint8_t *>(memchr(p, 1, static_cast<size_t>(end - p))))) {
		const size_t j = static_cast<size_t>(p - data) - 2;
		if (data[j] == 0 && data[j + 1] == 0) {
			const bool seen = j + 5 <= size || (j >= 1 && data[j - 1] == 0 && j + 4 <= size);
			if (seen)
				mask |= uint64_t{1} << unit_type(data[j + 3]);
		}
		p++;
	}
	return mask;
}

bool hevc_mask_has_random_access(uint64_t mask)
{
	for (int type = hevc_type_bla_w_lp; type <= hevc_type_cra; type++)
		if (hevc_mask_has(mask, type))
			return true;
	return false;
}

bool hvcc_to_annexb(const uint8_t *header, size_t size, uint8_t **out, size_t *out_size)
{
	if (!out || !out_size)
		return false;
	*out = nullptr;
	*out_size = 0;
	// 22 bytes of configuration, then the number of arrays.
	if (!header || size < 23 || header[0] != 1)
		return false;
	std::vector<uint8_t> units;
	size_t pos = 22;
	const unsigned arrays = header[pos++];
	for (unsigned a = 0; a < arrays; a++) {
		if (size - pos < 3)
			return false;
		pos++; // completeness and the arrays' unit type
		const unsigned count = (static_cast<unsigned>(header[pos]) << 8) | header[pos + 1];
		pos += 2;
		for (unsigned n = 0; n < count; n++) {
			if (size - pos < 2)
				return false;
			const size_t len = (static_cast<size_t>(header[pos]) << 8) | header[pos + 1];
			pos += 2;
			if (len > size - pos)
				return false;
			static const uint8_t start_code[4] = {0, 0, 0, 1};
			units.insert(units.end(), start_code, start_code + 4);
			units.insert(units.end(), header + pos, header + pos + len);
			pos += len;
		}
	}
	return copy_to_av_buffer(units.data(), units.size(), out, out_size);
}

std::string hevc_nal_types_string(const uint8_t *data, size_t size, size_t limit)
{
	if (!data || size < 5)
		return "[]";
	std::string list;
	size_t listed = 0;
	for (size_t i = 0; i + 4 < size && listed < limit; i++) {
		if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
			continue;
		if (listed)
			list += ",";
		list += std::to_string(unit_type(data[i + 3]));
		listed++;
		i += 2;
	}
	return "[" + list + "]";
}
