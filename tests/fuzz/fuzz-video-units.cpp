// The HEVC and AV1 rules on arbitrary bytes: the HEVC type scan against a
// plain scan of the same rule, and every codec's unit scan, codec header
// conversion and log listing, which must stay inside the bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mux/hevc-units.hpp"
#include "mux/video-codec.hpp"

extern "C" {
#include <libavutil/mem.h>
}

namespace {

bool reference(const uint8_t *d, size_t n, int type)
{
	if (n < 5)
		return false;
	for (size_t i = 0; i + 5 <= n; i++) {
		size_t header = 0;
		if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1)
			header = i + 4;
		else if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
			header = i + 3;
		else
			continue;
		if (((d[header] >> 1) & 0x3f) == type)
			return true;
	}
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A copy of its own size: a read past the end is the sanitizer's to see.
	auto *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
	if (size)
		memcpy(copy, data, size);
	const uint64_t mask = hevc_nal_type_mask(copy, size);
	for (int type = 0; type < 64; type++)
		if (hevc_mask_has(mask, type) != reference(copy, size, type))
			__builtin_trap();
	for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc, VideoCodec::av1}) {
		const VideoUnits units = scan_video_units(codec, copy, size);
		if (codec != VideoCodec::av1 && units.random_access && !units.framed)
			__builtin_trap();
		uint8_t *out = nullptr;
		size_t out_size = 0;
		if (header_parameter_sets(codec, copy, size, &out, &out_size)) {
			if (!out || out_size == 0)
				__builtin_trap();
			av_free(out);
		} else if (out || out_size) {
			__builtin_trap();
		}
		video_unit_types_string(codec, copy, size, 20);
	}
	free(copy);
	return 0;
}
