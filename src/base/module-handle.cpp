/*
 * Holds the host's module pointer in one atomic, null until set.
 */
#include "base/module-handle.hpp"

#include <atomic>

namespace {
std::atomic<obs_module_t *> handle{nullptr};
}

obs_module_t *module_handle()
{
	return handle.load();
}

void set_module_handle(obs_module_t *module)
{
	handle.store(module);
}
