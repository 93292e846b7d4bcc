#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/defaults.hpp"

// The ranges of the vertical stream's settings and the rules that bring a
// stored or typed value inside them. Pure functions: no host calls, no state.

// Canvas sides, in pixels. The host's own video accepts 2 to 32768 per side
// and, before it makes its mix, rounds the output width down to a multiple of
// four and the height to a multiple of two. A view's mix (obs_view_add2) is
// made from whatever it is given, unchecked: with an odd side (1081 x 1921),
// a tiny one (1 x 1) or a huge one (100000 x 100000) the host froze at start.
// 4096 is the largest side the H.264 encoders we try all take (NVENC's H.264
// stops there; x264's levels go further) and keeps a frame's textures within
// tens of megabytes; below 128 a 9:16 frame is of no use on any vertical
// platform. Both sides are even, as 4:2:0 chroma needs.
inline constexpr uint32_t min_canvas_side = 128;
inline constexpr uint32_t max_canvas_side = 4096;

// Video bitrate in kbps: below 100 no encoder makes a picture worth sending;
// 51000 is the top of the largest live ingest recommendation (2160p at 60 fps)
// and where the settings dialog has always stopped.
inline constexpr uint32_t min_video_bitrate = 100;
inline constexpr uint32_t max_video_bitrate = 51000;

// Frame-rate numerator and denominator as the user may enter them: enough
// for every whole rate up to 240 fps and for the NTSC rates (24000/1001 up
// to 240000/1001), which the host's main rate may be and which a vertical
// rate must then be written in to divide it exactly. What the stream really
// gets is bounded again by plan_frame_rate (1 fps up to the main rate).
inline constexpr uint32_t max_fps_num = 240000;
inline constexpr uint32_t max_fps_den = 1001;

// Vertical scenes a canvas holds at most. Each one is a private host scene
// with its own render work; a list past this is a damaged or generated file.
inline constexpr size_t max_vertical_scenes = 100;
// Positions of the saved scene list read at most in one restore, so that a
// damaged count cannot keep the UI thread walking missing keys.
inline constexpr uint64_t max_scanned_scene_positions = 65536;

// The x264 speed presets, fastest first; any other stored name would make
// x264 refuse to start, so it reads as the default (default_encoder_preset).
inline constexpr const char *encoder_presets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
						  "medium",    "slow",      "slower",   "veryslow"};
bool is_encoder_preset(const std::string &name);

// The stored texts of the audio track choice: "all" (six tracks) or "1"
// (track 1 alone). Any other text reads as the default (default_audio_tracks).
constexpr const char *audio_tracks_text(AudioTracks tracks)
{
	return tracks == AudioTracks::first ? "1" : "all";
}
bool parse_audio_tracks(const std::string &text, AudioTracks &tracks);

// How one unsigned setting is checked.
struct UintRule {
	uint32_t fallback; // used when the value is no positive whole number
	uint32_t minimum;
	uint32_t maximum;
	bool even; // odd values go one down
};

inline constexpr UintRule canvas_width_rule{default_canvas_width, min_canvas_side, max_canvas_side, true};
inline constexpr UintRule canvas_height_rule{default_canvas_height, min_canvas_side, max_canvas_side, true};
inline constexpr UintRule video_bitrate_rule{default_video_bitrate, min_video_bitrate, max_video_bitrate, false};
inline constexpr UintRule fps_num_rule{default_fps_num, 1, max_fps_num, false};
inline constexpr UintRule fps_den_rule{default_fps_den, 1, max_fps_den, false};

// The transition between vertical scenes, in ms: below 50 a fade is a
// flicker of one or two frames; past 20 s a switch seems not to happen.
inline constexpr uint32_t min_transition_duration_ms = 50;
inline constexpr uint32_t max_transition_duration_ms = 20000;
inline constexpr UintRule transition_duration_rule{default_transition_duration_ms, min_transition_duration_ms,
						   max_transition_duration_ms, false};
// The longest transition kind id kept: the host's ids are short names.
inline constexpr size_t max_transition_kind_length = 64;

// A stored transition kind as the id the host registered it under: letters,
// digits, '_', '-' and '.', at most max_transition_kind_length. Whether the
// host has that kind is for the canvas to find out.
bool is_transition_kind_text(const std::string &text);

struct CheckedValue {
	uint32_t value;
	bool adjusted; // the value differs from what was given
};

// A stored text as the setting it stands for. Text that is not a whole
// number, zero and negative numbers give the rule's fallback; a positive
// number outside the range gives the nearer bound (numbers too long for any
// integer count as huge); an odd value of an even rule goes one down.
// Surrounding blanks are allowed.
CheckedValue check_stored_uint(const char *stored, const UintRule &rule);

// A stored text as an unsigned whole number: decimal digits with blanks
// around them; a number too long for 64 bits reads as UINT64_MAX. False for
// anything else (empty text, signs, letters, fractions).
bool parse_stored_count(const char *stored, uint64_t &value);

// A number already parsed (for example what the user typed): the same rules.
CheckedValue check_uint(uint64_t value, const UintRule &rule);

// The rule in words, for a log line or beside a field: "even, 128–4096".
std::string describe_rule(const UintRule &rule);

// The vertical canvas's frames are rendered with the host's main frames, so
// its stream runs at the main rate divided by a whole number (the encoder's
// frame-rate divisor). This finds that divisor for the rate the user asked
// for: the exact one when the asked rate divides the main rate, otherwise the
// one giving the nearest rate (the higher on a tie), never faster than the
// main rate and never slower than 1 fps.
struct FrameRatePlan {
	uint32_t divisor = 1;
	// The rate really produced, reduced: main_num / (main_den * divisor).
	uint32_t fps_num = default_fps_num;
	uint32_t fps_den = default_fps_den;
	// The produced rate equals the asked one.
	bool exact = true;
};
FrameRatePlan plan_frame_rate(uint32_t main_num, uint32_t main_den, uint32_t want_num, uint32_t want_den);

// What a save of the scene list writes when the last restore left saved
// entries unread (past the scene limit): the count the file had stays, the
// current scenes take positions 0.., and the positions that earlier held
// loaded scenes beyond those are blanked (a blank name is skipped when read),
// so the unread entries stay where they are, untouched.
struct SceneListTail {
	uint64_t stored_count = 0;              // the file's count when it was read
	uint64_t positions_read = 0;            // positions 0 .. positions_read - 1 were read
	std::vector<uint64_t> loaded_positions; // read positions that held a scene
};
struct SceneListSavePlan {
	uint64_t count = 0;
	std::vector<uint64_t> blank_positions;
};
// `tail` null: the whole list was read, the save writes `scenes` entries.
SceneListSavePlan plan_scene_list_save(size_t scenes, const SceneListTail *tail);

// Names of the saved vertical scenes made unique in order: the first of each
// name keeps it, later ones get " (2)", " (3)", ... , never taking a name that
// another entry of the list carries.
std::vector<std::string> unique_scene_names(const std::vector<std::string> &names);
