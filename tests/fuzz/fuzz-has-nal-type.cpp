// has_nal_type and nal_type_mask for every type on arbitrary bytes, checked against a plain
// scan of the same rule.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mux/nal-units.hpp"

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
		if ((d[header] & 0x1f) == type)
			return true;
	}
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	auto *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
	if (size)
		memcpy(copy, data, size);
	uint32_t mask = nal_type_mask(copy, size);
	for (int type = 0; type < 32; type++) {
		bool expected = reference(copy, size, type);
		if (has_nal_type(copy, size, type) != expected || mask_has(mask, type) != expected)
			__builtin_trap();
	}
	free(copy);
	return 0;
}
