// The rules that bring stored and typed settings inside their ranges, the
// frame-rate divisor against the main rate, and the scene-list helpers.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/setting-limits.hpp"

TEST(SettingLimits, StoredTextIsBroughtInsideItsRule)
{
	struct Case {
		const char *stored;
		// A reference, so the rows use the shared rule objects themselves and follow any change to
		// their limits or fallbacks.
		const UintRule &rule;
		uint32_t value;
		// True when the result is not simply the number in the text. Blanks around it do not
		// count: " 720 " gives 720 with no adjustment.
		bool adjusted;
	};
	// Two kinds of repair meet here. A positive number is moved to the nearest limit or rounded
	// down to even: 127 becomes 128, 1081 becomes 1080. Zero, a negative number or text that is no
	// plain decimal takes the rule's fallback instead, so "0" gives a width of 1080, not 128.
	// 4294967296 is 2^32, which cut to 32 bits would be 0 and take the fallback; the expected 4096
	// shows that the range check comes before any narrowing.
	const Case cases[] = {
		// canvas sides: even, 128–4096, fallback for what is no positive number
		{"1080", canvas_width_rule, 1080, false},
		{" 720 ", canvas_width_rule, 720, false},
		{"1081", canvas_width_rule, 1080, true},
		{"1921", canvas_height_rule, 1920, true},
		{"1", canvas_width_rule, 128, true},
		{"129", canvas_width_rule, 128, true},
		{"127", canvas_width_rule, 128, true},
		{"4097", canvas_width_rule, 4096, true},
		{"100000", canvas_height_rule, 4096, true},
		{"4294967296", canvas_width_rule, 4096, true},
		{"99999999999999999999999999", canvas_width_rule, 4096, true},
		{"0", canvas_width_rule, 1080, true},
		{"0", canvas_height_rule, 1920, true},
		{"-5", canvas_width_rule, 1080, true},
		{"abc", canvas_width_rule, 1080, true},
		{"", canvas_width_rule, 1080, true},
		{"12px", canvas_width_rule, 1080, true},
		{"1e3", canvas_width_rule, 1080, true},
		{"0x400", canvas_width_rule, 1080, true},
		{"+720", canvas_width_rule, 1080, true},
		{nullptr, canvas_width_rule, 1080, true},
		// bitrate: 100–51000
		{"4000", video_bitrate_rule, 4000, false},
		{"2501", video_bitrate_rule, 2501, false},
		{"0", video_bitrate_rule, 4000, true},
		{"-5", video_bitrate_rule, 4000, true},
		{"abc", video_bitrate_rule, 4000, true},
		{"4294967296", video_bitrate_rule, 51000, true},
		{"60000", video_bitrate_rule, 51000, true},
		{"50", video_bitrate_rule, 100, true},
		// frame rate: 1–240000 over 1–1001
		{"60", fps_num_rule, 60, false},
		{"0", fps_num_rule, 30, true},
		{"60000", fps_num_rule, 60000, false},
		{"300000", fps_num_rule, 240000, true},
		{"0", fps_den_rule, 1, true},
		{"1001", fps_den_rule, 1001, false},
		{"2000", fps_den_rule, 1001, true},
		{"-1", fps_den_rule, 1, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.stored ? c.stored : "(null)");
		const CheckedValue checked = check_stored_uint(c.stored, c.rule);
		EXPECT_EQ(checked.value, c.value);
		EXPECT_EQ(checked.adjusted, c.adjusted);
	}
}

TEST(SettingLimits, TypedNumbersFollowTheSameRules)
{
	EXPECT_EQ(check_uint(1081, canvas_width_rule).value, 1080u);
	EXPECT_EQ(check_uint(0, canvas_width_rule).value, 1080u);
	EXPECT_EQ(check_uint(UINT64_MAX, canvas_width_rule).value, 4096u);
	// Both ends of a range belong to it, so a value exactly on a limit is not reported as
	// adjusted.
	EXPECT_FALSE(check_uint(128, canvas_width_rule).adjusted);
	EXPECT_FALSE(check_uint(4096, canvas_width_rule).adjusted);
	EXPECT_FALSE(check_uint(100, video_bitrate_rule).adjusted);
	EXPECT_FALSE(check_uint(51000, video_bitrate_rule).adjusted);
	// The word "even" appears only for the rule that demands it. These texts also end up inside
	// the error messages of the remote control.
	EXPECT_EQ(describe_rule(canvas_width_rule), "even, 128\u20134096");
	EXPECT_EQ(describe_rule(video_bitrate_rule), "100\u201351000");
}

TEST(SettingLimits, CountsParseAsWholeNumbersOnly)
{
	struct Case {
		const char *stored;
		bool ok;
		uint64_t value;
	};
	// Here zero is a valid count, unlike in the rules above. A number too large for 64 bits still
	// succeeds and stays at UINT64_MAX, while refused text gives false and 0.
	const Case cases[] = {
		{"0", true, 0},
		{"3", true, 3},
		{" 20000 ", true, 20000},
		{"abc", false, 0},
		{"-5", false, 0},
		{"", false, 0},
		{"2x", false, 0},
		{nullptr, false, 0},
		{"18446744073709551615", true, UINT64_MAX},
		{"999999999999999999999", true, UINT64_MAX},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.stored ? c.stored : "(null)");
		// No row expects 42, so a parser that left the output untouched on failure would be
		// caught.
		uint64_t value = 42;
		EXPECT_EQ(parse_stored_count(c.stored, value), c.ok);
		EXPECT_EQ(value, c.value);
	}
}

TEST(SettingLimits, FrameRateIsTheMainRateOverAWholeNumber)
{
	struct Case {
		// The main rate and the wanted rate go in as fractions; the divisor, the resulting rate in
		// lowest terms and whether it equals the wanted one come out.
		uint32_t main_num, main_den, want_num, want_den;
		uint32_t divisor, fps_num, fps_den;
		bool exact;
	};
	// The choice is made by distance in frames per second, not by rounding the quotient. For 24 on
	// 60 the quotient is 2.5; divisor 2 gives 30, 6 away, and divisor 3 gives 20, 4 away, so 3
	// wins. For 15 on 30000/1001, divisor 2 gives 15000/1001, about 14.985, so the plan is the
	// nearest one but not exact. A rate of 0/0 means there is nothing to compare with, and the
	// plan counts as exact.
	const Case cases[] = {
		{30, 1, 30, 1, 1, 30, 1, true},
		{30, 1, 15, 1, 2, 15, 1, true},
		{30, 1, 10, 1, 3, 10, 1, true},
		{30, 1, 15, 2, 4, 15, 2, true}, // 7.5 fps
		{60, 1, 30, 1, 2, 30, 1, true},
		{60, 1, 20, 1, 3, 20, 1, true},
		{60, 1, 60, 2, 2, 30, 1, true},  // 60/2 is 30
		{30, 1, 60, 1, 1, 30, 1, false}, // faster than main: follows it
		{30, 1, 240, 1, 1, 30, 1, false},
		{30, 1, 25, 1, 1, 30, 1, false}, // 30 is nearer than 15
		{60, 1, 25, 1, 2, 30, 1, false}, // 30 and 20 are both 5 away: the higher
		{60, 1, 24, 1, 3, 20, 1, false}, // 20 is nearer than 30
		{30000, 1001, 15, 1, 2, 15000, 1001, false},
		{30000, 1001, 15000, 1001, 2, 15000, 1001, true},
		{60000, 1001, 30000, 1001, 2, 30000, 1001, true},
		{30000, 1001, 30, 1, 1, 30000, 1001, false},
		{30, 1, 1, 1000, 30, 1, 1, false}, // never below 1 fps
		{30, 1, 240000, 1, 1, 30, 1, false},
		{30, 1, 1, 1, 30, 1, 1, true},
		{24, 1, 12, 1, 2, 12, 1, true},
		{0, 0, 15, 1, 1, 15, 1, true}, // no main rate known
		{30, 1, 0, 0, 1, 30, 1, true}, // no rate asked for
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.want_num) + "/" + std::to_string(c.want_den) + " on " +
			     std::to_string(c.main_num) + "/" + std::to_string(c.main_den));
		const FrameRatePlan plan = plan_frame_rate(c.main_num, c.main_den, c.want_num, c.want_den);
		EXPECT_EQ(plan.divisor, c.divisor);
		EXPECT_EQ(plan.fps_num, c.fps_num);
		EXPECT_EQ(plan.fps_den, c.fps_den);
		EXPECT_EQ(plan.exact, c.exact);
	}
}

TEST(SettingLimits, DuplicateSceneNamesGetAVisibleSuffix)
{
	using Names = std::vector<std::string>;
	struct Case {
		Names given, expected;
	};
	// The first holder of a name keeps it, and order and length stay the same. In {"Main", "Main",
	// "Main (2)"} the second entry would be "Main (2)", but the third already has that name, so it
	// moves on to "Main (3)". A suffix already in a name is not counted up: the second "x (2)"
	// becomes "x (2) (2)".
	const Case cases[] = {
		{{}, {}},
		{{"Main", "Chat"}, {"Main", "Chat"}},
		{{"Main", "Main"}, {"Main", "Main (2)"}},
		{{"Main", "Main", "Main"}, {"Main", "Main (2)", "Main (3)"}},
		// a suffix never takes a name that a later entry carries
		{{"Main", "Main", "Main (2)"}, {"Main", "Main (3)", "Main (2)"}},
		{{"A", "B", "A", "B"}, {"A", "B", "A (2)", "B (2)"}},
		{{"x (2)", "x (2)"}, {"x (2)", "x (2) (2)"}},
	};
	for (const Case &c : cases)
		EXPECT_EQ(unique_scene_names(c.given), c.expected);
}

TEST(SettingLimits, SavingKeepsTheEntriesARestoreLeftUnread)
{
	// Whole list read: the save writes what the canvas holds.
	SceneListSavePlan plan = plan_scene_list_save(3, nullptr);
	EXPECT_EQ(plan.count, 3u);
	EXPECT_TRUE(plan.blank_positions.empty());

	// The fields are the stored count, how many entries were read, and the positions that gave a
	// scene. With all 5 read nothing is left to preserve, so the count may shrink to 2 and no
	// blanking is needed.
	SceneListTail all_read{5, 5, {0, 1, 2, 3, 4}};
	plan = plan_scene_list_save(2, &all_read);
	EXPECT_EQ(plan.count, 2u);
	EXPECT_TRUE(plan.blank_positions.empty());

	// 150 entries, 100 read (positions 0..99 and so 100 scenes): the count
	// stays 150; with 98 scenes left the two positions they no longer use
	// are blanked, and nothing from 100 on is touched.
	SceneListTail tail{150, 100, {}};
	for (uint64_t i = 0; i < 100; i++)
		tail.loaded_positions.push_back(i);
	plan = plan_scene_list_save(98, &tail);
	EXPECT_EQ(plan.count, 150u);
	EXPECT_EQ(plan.blank_positions, (std::vector<uint64_t>{98, 99}));

	// Blank names among the read positions: only the loaded ones beyond the
	// scenes need blanking.
	SceneListTail sparse{20000, 120, {0, 5, 50, 110, 119}};
	// Three scenes fill positions 0 to 2, which overwrites the loaded position 0. The loaded
	// positions 5, 50, 110 and 119 would otherwise bring old names back at the next restore.
	plan = plan_scene_list_save(3, &sparse);
	EXPECT_EQ(plan.count, 20000u);
	EXPECT_EQ(plan.blank_positions, (std::vector<uint64_t>{5, 50, 110, 119}));
}

TEST(SettingLimits, ATransitionKindIsAnIdOfTheHostsShape)
{
	// The length limit is inclusive: exactly max_transition_kind_length characters pass and one
	// more fails. Letters count only when they are ASCII, so "fäde" is refused.
	const std::pair<std::string, bool> cases[] = {
		{"fade_transition", true},
		{"obs_stinger_transition", true},
		{"move-transition.v2", true},
		{"Cut2", true},
		{std::string(max_transition_kind_length, 'a'), true},
		{std::string(max_transition_kind_length + 1, 'a'), false},
		{"", false},
		{"fade transition", false},
		{"../fade", false},
		{"fade/transition", false},
		{"fade\ttransition", false},
		{"fäde", false},
	};
	for (const auto &[text, valid] : cases)
		EXPECT_EQ(is_transition_kind_text(text), valid) << text;
	EXPECT_EQ(transition_duration_rule.fallback, default_transition_duration_ms);
	// A number outside the range goes to the nearer limit, not to the fallback: 10 becomes 50 and
	// 30000 becomes 20000.
	EXPECT_EQ(check_uint(10, transition_duration_rule).value, 50u);
	EXPECT_EQ(check_uint(30000, transition_duration_rule).value, 20000u);
	EXPECT_EQ(describe_rule(transition_duration_rule), "50–20000");
}
