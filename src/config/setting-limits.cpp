/*
 * Checks stored settings and computes plans from plain values, without touching files, logs or
 * shared state. Stored numbers go from check_stored_uint through parse_stored_count to check_uint,
 * which also tells the caller whether the value had to be changed. The rest validates texts, picks
 * a frame rate the main rate can be divided into, plans a scene list save and makes scene names
 * unique.
 */
#include "config/setting-limits.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

namespace {

bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

bool is_encoder_preset(const std::string &name)
{
	for (const char *preset : encoder_presets)
		if (name == preset)
			return true;
	return false;
}

bool parse_audio_tracks(const std::string &text, AudioTracks &tracks)
{
	// Compares with the text the writer produces, so both sides stay in step; tracks is left alone
	// when nothing matches.
	for (AudioTracks choice : {AudioTracks::all, AudioTracks::first}) {
		if (text == audio_tracks_text(choice)) {
			tracks = choice;
			return true;
		}
	}
	return false;
}

bool is_transition_kind_text(const std::string &text)
{
	if (text.empty() || text.size() > max_transition_kind_length)
		return false;
	for (char c : text) {
		const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
				     c == '_' || c == '-' || c == '.';
		if (!allowed)
			return false;
	}
	return true;
}

// Zero means unset and takes the fallback, not the minimum. With an even rule of 100 to 999, 5
// becomes 100 and 1000 becomes 999, then 998. Rounding goes up only where going down would pass
// the minimum: with a minimum of 101, 101 becomes 102.
CheckedValue check_uint(uint64_t value, const UintRule &rule)
{
	uint64_t result = value;
	if (result == 0)
		result = rule.fallback;
	else if (result < rule.minimum)
		result = rule.minimum;
	else if (result > rule.maximum)
		result = rule.maximum;
	if (rule.even && (result & 1))
		result = result - 1 >= rule.minimum ? result - 1 : result + 1;
	return {static_cast<uint32_t>(result), result != value};
}

bool parse_stored_count(const char *stored, uint64_t &value)
{
	value = 0;
	if (!stored)
		return false;
	const char *p = stored;
	while (is_blank(*p))
		p++;
	const char *digits = p;
	bool huge = false;
	while (*p >= '0' && *p <= '9') {
		const uint64_t digit = static_cast<uint64_t>(*p - '0');
		// Tested before multiplying, so value never wraps. Scanning goes on after an overflow so
		// that trailing junk is still rejected.
		if (huge || value > (UINT64_MAX - digit) / 10)
			huge = true;
		else
			value = value * 10 + digit;
		p++;
	}
	const bool any_digit = p != digits;
	while (is_blank(*p))
		p++;
	if (!any_digit || *p != '\0') {
		value = 0;
		return false;
	}
	// An oversized number is still a number: it ends at the rule's maximum, while text such as
	// "-5" or "12abc" takes the fallback.
	if (huge)
		value = UINT64_MAX;
	return true;
}

CheckedValue check_stored_uint(const char *stored, const UintRule &rule)
{
	uint64_t value = 0;
	if (!parse_stored_count(stored, value))
		return {rule.fallback, true};
	return check_uint(value, rule);
}

std::string describe_rule(const UintRule &rule)
{
	std::string text = rule.even ? "even, " : "";
	return text + std::to_string(rule.minimum) + "\u2013" + std::to_string(rule.maximum);
}

FrameRatePlan plan_frame_rate(uint32_t main_num, uint32_t main_den, uint32_t want_num, uint32_t want_den)
{
	FrameRatePlan plan;
	if (main_num == 0 || main_den == 0) {
		// No main rate known: nothing to divide.
		plan.fps_num = want_num;
		plan.fps_den = want_den;
		return plan;
	}
	if (want_num == 0 || want_den == 0) {
		want_num = main_num;
		want_den = main_den;
	}

	// main / want = a / b
	const uint64_t a = static_cast<uint64_t>(main_num) * want_den;
	const uint64_t b = static_cast<uint64_t>(main_den) * want_num;
	// The slowest rate offered is 1 fps (or the main rate when that is slower).
	const uint64_t max_divisor = std::max<uint64_t>(1, main_num / main_den);

	uint64_t divisor = 1;
	if (a >= b) {
		const uint64_t low = a / b;
		divisor = low;
		if (a % b != 0) {
			// Nearer of main/low and main/(low + 1) to the asked rate.
			const long double main_rate = static_cast<long double>(main_num) / main_den;
			const long double want_rate = static_cast<long double>(want_num) / want_den;
			const long double above = main_rate / low - want_rate;
			const long double below = want_rate - main_rate / (low + 1);
			// A tie keeps the faster rate: 60 fps with 25 asked compares 30 and 20, both 5 away,
			// and stays at 30. For 60000/1001 with 30 asked, the divisor becomes 2 and the result
			// 30000/1001, which is not exact.
			if (below < above)
				divisor = low + 1;
		}
	}
	// The cap also keeps main_den * divisor no larger than the greater of main_num and main_den,
	// so the 32-bit casts below lose nothing.
	divisor = std::min(divisor, max_divisor);

	uint64_t num = main_num;
	uint64_t den = static_cast<uint64_t>(main_den) * divisor;
	const uint64_t common = std::gcd(num, den);
	num /= common;
	den /= common;

	plan.divisor = static_cast<uint32_t>(divisor);
	plan.fps_num = static_cast<uint32_t>(num);
	plan.fps_den = static_cast<uint32_t>(den);
	plan.exact = num * want_den == den * want_num;
	return plan;
}

SceneListSavePlan plan_scene_list_save(size_t scenes, const SceneListTail *tail)
{
	SceneListSavePlan plan;
	plan.count = scenes;
	if (!tail || tail->positions_read >= tail->stored_count)
		return plan;
	// Unread entries start at positions_read; the current scenes fit below
	// them as long as the canvas holds no more scenes than were read.
	plan.count = std::max<uint64_t>(tail->stored_count, scenes);
	// Loaded positions the current list no longer fills are blanked, or their old names would come
	// back. With 10 stored, 8 read and loaded, and 6 scenes now, the count stays 10 and positions
	// 6 and 7 are blanked.
	for (uint64_t position : tail->loaded_positions)
		if (position >= scenes && position < tail->positions_read)
			plan.blank_positions.push_back(position);
	return plan;
}

std::vector<std::string> unique_scene_names(const std::vector<std::string> &names)
{
	const std::set<std::string> given(names.begin(), names.end());
	std::set<std::string> taken;
	std::vector<std::string> result;
	result.reserve(names.size());
	for (const std::string &name : names) {
		if (taken.insert(name).second) {
			result.push_back(name);
			continue;
		}
		// Candidates also avoid names given later in the list: "A", "A", "A (2)" becomes "A", "A
		// (3)", "A (2)". Order and length stay the same, so results still match their positions.
		for (uint64_t n = 2;; n++) {
			std::string candidate = name + " (" + std::to_string(n) + ")";
			if (!given.count(candidate) && taken.insert(candidate).second) {
				result.push_back(std::move(candidate));
				break;
			}
		}
	}
	return result;
}
