// avcc_to_annexb on arbitrary codec headers: what it returns is exactly the
// start-code-prefixed units of the record, never bytes from past its end.

#include <cstdint>
#include <cstring>

#include "mux/nal-units.hpp"

extern "C" {
#include <libavutil/mem.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A heap copy of the exact size, so that a read past the end is caught.
	auto *header = static_cast<uint8_t *>(malloc(size ? size : 1));
	if (size)
		memcpy(header, data, size);
	uint8_t *out = nullptr;
	size_t out_size = 0;
	if (avcc_to_annexb(size ? header : nullptr, size, &out, &out_size)) {
		if (!out || out_size == 0 || out_size > size * 2 + 16)
			__builtin_trap();
		// Every unit begins with a 4-byte start code.
		if (!is_annexb(out, out_size))
			__builtin_trap();
		av_free(out);
	} else if (out || out_size) {
		__builtin_trap();
	}
	free(header);
	return 0;
}
