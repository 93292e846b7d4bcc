#pragma once

#include <cstddef>
#include <cstdint>

// The facts more than one subsystem needs, each written once: the module's
// names in the host, the shape of its stream and the defaults of its
// settings. Header only and host free, so that every layer may include it.

// The output type the mux registers and the output controller creates.
inline constexpr const char *vertical_mux_output_id = "nb_vertical_mux_rtmp";

// The dock's id in the host, which is also the object name of its frame in
// the main window. Its title is the locale's "VerticalCanvas".
inline constexpr const char *dock_id = "nimbrel-vertical-canvas";

// The vertical canvas's name in the host: what OBS lists it as (Enhanced
// Broadcasting's Additional Canvas, obs-websocket) and saves it under.
inline constexpr const char *vertical_canvas_name = "Nimbrel Vertical";

// The Tools menu entry that opens the settings, as the log lines that send
// the user there name it (a macro, so that they are put together with it when
// compiled); the entry itself, and the user's texts that name it, are the
// locale's "StreamingSettings", the same text in English.
#define NB_SETTINGS_MENU_TEXT "Nimbrel Vertical Streaming Settings"

// Audio tracks the vertical stream carries at most: one per host mix.
inline constexpr size_t audio_track_count = 6;

// Which of them it carries: all (a multitrack stream), or track 1 alone,
// the only one that single-track ingests play.
enum class AudioTracks { all, first };

// Host audio track 6 (mix index 5) carries the active vertical scene's OBS
// scene when the audio switch is on; as a bit of a source's mixer set.
inline constexpr size_t active_scene_audio_mixer_index = 5;
inline constexpr uint32_t ACTIVE_SCENE_AUDIO_MIXER = 1u << active_scene_audio_mixer_index;

// What a profile without a value of its own gets, and what a stored value
// that cannot be used falls back to.
inline constexpr uint32_t default_canvas_width = 1080;
inline constexpr uint32_t default_canvas_height = 1920;
inline constexpr uint32_t default_fps_num = 30;
inline constexpr uint32_t default_fps_den = 1;
inline constexpr uint32_t default_video_bitrate = 4000; // kbps
inline constexpr const char *default_encoder_preset = "veryfast";
// Any encoder that works, in the order of encoder_candidates.
inline constexpr const char *default_preferred_encoder = "auto";
inline constexpr bool default_auto_start_with_main = true;
inline constexpr bool default_use_active_scene_audio = true;
inline constexpr AudioTracks default_audio_tracks = AudioTracks::all;
// The transition between vertical scenes: the host's kind id and its
// duration (Cut takes none).
inline constexpr const char *default_transition_kind = "fade_transition";
inline constexpr uint32_t default_transition_duration_ms = 300;
