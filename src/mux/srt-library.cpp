#include "mux/srt-library.hpp"

#include <mutex>

#include <dlfcn.h>

void keep_srt_library_started()
{
	static std::once_flag once;
	std::call_once(once, [] {
		// libsrt is libavformat's to load; ours is only one more reference.
		using startup_fn = int (*)();
		auto startup = reinterpret_cast<startup_fn>(dlsym(RTLD_DEFAULT, "srt_startup"));
		if (startup)
			startup();
	});
}
