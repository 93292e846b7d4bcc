// nal_types_string on arbitrary bytes and limits: a bracketed list of at
// most `limit` decimal types, never reading past the buffer.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mux/nal-units.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	size_t limit = data[0];
	data++;
	size--;
	auto *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
	if (size)
		memcpy(copy, data, size);
	std::string list = nal_types_string(size ? copy : nullptr, size, limit);
	if (list.size() < 2 || list.front() != '[' || list.back() != ']')
		__builtin_trap();
	size_t commas = 0;
	for (size_t i = 1; i + 1 < list.size(); i++) {
		char c = list[i];
		if (c == ',')
			commas++;
		else if (c < '0' || c > '9')
			__builtin_trap();
	}
	size_t listed = list.size() > 2 ? commas + 1 : 0;
	if (listed > limit)
		__builtin_trap();
	free(copy);
	return 0;
}
