#pragma once

#include <util/base.h>

// The tag that starts every log line of the module, and the module's file name.
#define NB_MODULE_TAG "nimbrel-obs-vertical"

// blog with the "[nimbrel-obs-vertical] " prefix the host's log readers grep for.
#define nb_log(level, format, ...) blog(level, "[%s] " format, NB_MODULE_TAG, ##__VA_ARGS__)
