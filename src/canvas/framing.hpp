#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How a vertical scene frames its OBS source.
enum class FramingMode {
	// Scaled to cover the whole frame; pan and zoom choose the part shown.
	cover,
	// The whole source inside the frame, on a plain colour.
	fit,
	// As fit, over a blurred copy of the source that covers the frame.
	blurred_fill,
};

inline constexpr float framing_min_pan = -1.0f;
inline constexpr float framing_max_pan = 1.0f;
inline constexpr float framing_min_zoom = 1.0f;
inline constexpr float framing_max_zoom = 4.0f;
// Opaque black, as the host's colour values hold it: 0xAABBGGRR.
inline constexpr uint32_t framing_default_fill_color = 0xFF000000;

// One vertical scene's framing. The defaults are cover-and-centre.
struct Framing {
	FramingMode mode = FramingMode::cover;
	// Where the cover's crop sits, from one edge of the source (-1) to the
	// other (+1); 0 is centred. Vertical pan only moves a source that
	// overhangs the frame vertically (a tall one, or any one zoomed in).
	float pan_x = 0.0f;
	float pan_y = 0.0f;
	// 1x to 4x of the cover's scale, around the pan point.
	float zoom = 1.0f;
	// Behind a fitted source; the alpha byte is kept as given.
	uint32_t fill_color = framing_default_fill_color;

	bool operator==(const Framing &other) const
	{
		return mode == other.mode && pan_x == other.pan_x && pan_y == other.pan_y && zoom == other.zoom &&
		       fill_color == other.fill_color;
	}
	bool operator!=(const Framing &other) const { return !(*this == other); }
};

// Pan and zoom within their ranges; a value that is no number takes its
// default.
Framing clamp_framing(const Framing &framing);

// The stored names of the modes: "cover", "fit", "blurred_fill".
const char *framing_mode_name(FramingMode mode);
bool parse_framing_mode(const std::string &text, FramingMode &mode);

// The framing of the vertical scene at a position of the stored list, beside
// that scene's name key: scene_<i>_framing, _pan_x, _pan_y, _zoom,
// _fill_color.
std::vector<std::string> framing_keys(uint64_t index);

// Reads one stored key: its text, or null when the key is absent.
using FramingKeyReader = std::function<const char *(const std::string &key)>;
using FramingKeyWriter = std::function<void(const std::string &key, const std::string &value)>;

// A missing or empty key keeps the default of its field, so that a list
// stored before framings were kept shows cover-and-centre. A value out of
// range is used at the nearest allowed one, text that is no value at the
// default; each such key adds one line to `problems`.
Framing read_framing(uint64_t index, const FramingKeyReader &read, std::vector<std::string> *problems = nullptr);
void write_framing(uint64_t index, const Framing &framing, const FramingKeyWriter &write);
// Empties every framing key of a position (a blanked entry).
void blank_framing(uint64_t index, const FramingKeyWriter &write);
