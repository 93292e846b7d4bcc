#pragma once

#include <cstdint>
#include <cstring>

// The facts of the vertical recording that the settings and the recording
// controller share: the containers by their stored names, and the defaults.
// Header only and host free.

enum class RecordingContainer { mkv, mp4, mov, flv, ts, hybrid_mp4 };

inline constexpr RecordingContainer recording_containers[] = {
	RecordingContainer::mkv, RecordingContainer::mp4, RecordingContainer::mov,
	RecordingContainer::flv, RecordingContainer::ts,  RecordingContainer::hybrid_mp4,
};

// The stored name: "mkv", "mp4", "mov", "flv", "ts", "hybrid_mp4".
inline constexpr const char *container_name(RecordingContainer container)
{
	switch (container) {
	case RecordingContainer::mkv:
		return "mkv";
	case RecordingContainer::mp4:
		return "mp4";
	case RecordingContainer::mov:
		return "mov";
	case RecordingContainer::flv:
		return "flv";
	case RecordingContainer::ts:
		return "ts";
	case RecordingContainer::hybrid_mp4:
		return "hybrid_mp4";
	}
	return "mkv";
}

// False (and `container` untouched) for any other text.
inline bool parse_container(const char *text, RecordingContainer &container)
{
	for (RecordingContainer candidate : recording_containers) {
		if (text && strcmp(text, container_name(candidate)) == 0) {
			container = candidate;
			return true;
		}
	}
	return false;
}

inline constexpr RecordingContainer default_recording_container = RecordingContainer::mkv;
// The vertical recording starts and stops with the host's own only when asked.
inline constexpr bool default_record_with_main = false;
inline constexpr uint32_t default_replay_seconds = 30;
inline constexpr uint32_t min_replay_seconds = 5;
inline constexpr uint32_t max_replay_seconds = 21600;
inline constexpr uint32_t default_replay_max_mb = 512;
