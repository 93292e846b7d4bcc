/*
 * Turns one scene's framing into five text keys and back, through reader and writer callbacks that
 * the caller supplies. Both directions build their keys from the same index and suffix table, so
 * they cannot drift apart. Reading repairs each field on its own and can report what it replaced,
 * while writing clamps the whole framing first.
 */
#include "canvas/framing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// The values index field_suffixes, so both must keep the same order; field_count sizes the table
// and ends the loop in framing_keys.
enum Field { field_mode, field_pan_x, field_pan_y, field_zoom, field_fill_color, field_count };

const char *const field_suffixes[field_count] = {"_framing", "_pan_x", "_pan_y", "_zoom", "_fill_color"};

std::string key_of(uint64_t index, Field field)
{
	return "scene_" + std::to_string(index) + field_suffixes[field];
}

float clamp_or_default(float value, float low, float high, float fallback)
{
	// NaN would pass through std::clamp unchanged. Infinity takes the fallback too, not the
	// nearest limit.
	if (!std::isfinite(value))
		return fallback;
	return std::clamp(value, low, high);
}

// Locale-independent: the host's numeric locale is not ours to rely on.
bool parse_float(const std::string &text, float &value)
{
	const char *begin = text.data();
	const char *end = begin + text.size();
	while (begin < end && *begin == ' ')
		begin++;
	while (end > begin && end[-1] == ' ')
		end--;
	// from_chars takes a minus sign but no plus, so a leading plus is skipped here.
	if (begin < end && *begin == '+')
		begin++;
	// The whole text has to be a number: "1.5x" stops at the x and is refused.
	const auto result = std::from_chars(begin, end, value);
	return result.ec == std::errc() && result.ptr == end;
}

std::string float_text(float value)
{
	char buffer[32];
	// Without a precision, to_chars writes the shortest text that reads back as the same float,
	// which fits well within the buffer. It adds no terminator, hence the explicit end.
	const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
	return std::string(buffer, result.ptr);
}

void note(std::vector<std::string> *problems, const std::string &key, const std::string &text, const std::string &used)
{
	// Long stored text is cut to 64 bytes to keep the message short.
	if (problems)
		problems->push_back("key '" + key + "' holds '" + text.substr(0, 64) + "' — used as " + used);
}

// One stored number of a field: the default when absent, clamped when out
// of range.
float read_number(const FramingKeyReader &read, const std::string &key, float low, float high, float fallback,
		  std::vector<std::string> *problems)
{
	const char *stored = read(key);
	if (!stored || !*stored)
		return fallback;
	const std::string text = stored;
	float value = 0.0f;
	// from_chars also accepts "inf" and "nan", so a successful parse alone does not prove the
	// value usable.
	if (!parse_float(text, value) || !std::isfinite(value)) {
		note(problems, key, text, float_text(fallback));
		return fallback;
	}
	// A stored zoom of "9" becomes 4 and is noted; "2.5" is used as it is, without a note.
	const float used = std::clamp(value, low, high);
	if (used != value)
		note(problems, key, text, float_text(used));
	return used;
}

} // namespace

Framing clamp_framing(const Framing &framing)
{
	Framing clamped = framing;
	switch (framing.mode) {
	case FramingMode::cover:
	case FramingMode::fit:
	case FramingMode::blurred_fill:
		break;
	// An enum can hold a number outside its named values, for example after a cast; such a mode
	// becomes cover.
	default:
		clamped.mode = FramingMode::cover;
	}
	clamped.pan_x = clamp_or_default(framing.pan_x, framing_min_pan, framing_max_pan, 0.0f);
	clamped.pan_y = clamp_or_default(framing.pan_y, framing_min_pan, framing_max_pan, 0.0f);
	clamped.zoom = clamp_or_default(framing.zoom, framing_min_zoom, framing_max_zoom, 1.0f);
	return clamped;
}

const char *framing_mode_name(FramingMode mode)
{
	switch (mode) {
	case FramingMode::fit:
		return "fit";
	case FramingMode::blurred_fill:
		return "blurred_fill";
	case FramingMode::cover:
	default:
		return "cover";
	}
}

bool parse_framing_mode(const std::string &text, FramingMode &mode)
{
	// Compares against the names framing_mode_name gives, so reading and writing share one
	// spelling. On false, mode is left untouched, and read_framing relies on that to keep its
	// default.
	for (FramingMode candidate : {FramingMode::cover, FramingMode::fit, FramingMode::blurred_fill}) {
		if (text == framing_mode_name(candidate)) {
			mode = candidate;
			return true;
		}
	}
	return false;
}

std::vector<std::string> framing_keys(uint64_t index)
{
	std::vector<std::string> keys;
	for (int field = 0; field < field_count; field++)
		keys.push_back(key_of(index, static_cast<Field>(field)));
	return keys;
}

Framing read_framing(uint64_t index, const FramingKeyReader &read, std::vector<std::string> *problems)
{
	const Framing defaults;
	Framing framing;

	const std::string mode_key = key_of(index, field_mode);
	if (const char *mode = read(mode_key); mode && *mode && !parse_framing_mode(mode, framing.mode))
		note(problems, mode_key, mode, framing_mode_name(defaults.mode));

	framing.pan_x = read_number(read, key_of(index, field_pan_x), framing_min_pan, framing_max_pan, defaults.pan_x,
				    problems);
	framing.pan_y = read_number(read, key_of(index, field_pan_y), framing_min_pan, framing_max_pan, defaults.pan_y,
				    problems);
	framing.zoom = read_number(read, key_of(index, field_zoom), framing_min_zoom, framing_max_zoom, defaults.zoom,
				   problems);

	const std::string color_key = key_of(index, field_fill_color);
	if (const char *stored = read(color_key); stored && *stored) {
		const std::string text = stored;
		uint32_t color = 0;
		// Parsed as unsigned decimal, so "-1", "0xFF" and "4294967296" (one past the 32-bit limit)
		// all fall back to the default. Blanks are not trimmed here, unlike in parse_float.
		const auto result = std::from_chars(text.data(), text.data() + text.size(), color);
		if (result.ec == std::errc() && result.ptr == text.data() + text.size())
			framing.fill_color = color;
		else
			note(problems, color_key, text, std::to_string(defaults.fill_color));
	}
	return framing;
}

void write_framing(uint64_t index, const Framing &framing, const FramingKeyWriter &write)
{
	// Clamped before writing, so the stored values read back without a problem being noted.
	const Framing stored = clamp_framing(framing);
	write(key_of(index, field_mode), framing_mode_name(stored.mode));
	write(key_of(index, field_pan_x), float_text(stored.pan_x));
	write(key_of(index, field_pan_y), float_text(stored.pan_y));
	write(key_of(index, field_zoom), float_text(stored.zoom));
	write(key_of(index, field_fill_color), std::to_string(stored.fill_color));
}

void blank_framing(uint64_t index, const FramingKeyWriter &write)
{
	// An empty value reads like an absent key, so a blanked position gives the default framing.
	for (const std::string &key : framing_keys(index))
		write(key, "");
}
