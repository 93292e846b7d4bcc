#pragma once

#include <cstdint>

// Waits of reconnect mode, in nanoseconds of the host clock.
constexpr uint64_t reconnect_step_ns = 1000000000ULL;
constexpr uint32_t reconnect_backoff_cap = 5;
// An attempt that found an encoder without its header tries again after this.
constexpr uint64_t reconnect_not_ready_wait_ns = 1000000000ULL;

// The wait before the next attempt after `failures` failed connections:
// min(failures, 5) seconds.
uint64_t reconnect_wait_ns(uint32_t failures);

// now + wait without wrapping around.
uint64_t retry_time_ns(uint64_t now_ns, uint64_t wait_ns);
