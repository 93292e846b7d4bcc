// A vertical scene's framing as the scene list stores it: missing keys are
// cover-and-centre, damaged values clamp or fall back, and what is written
// reads back the same.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/framing.hpp"

namespace {

using Keys = std::map<std::string, std::string>;

// The lambda holds the map by reference and returns pointers into its strings, so the map must
// outlive the reader; a temporary map would leave it dangling. A missing key gives null and a
// blank one gives "", two cases read_framing has to accept.
FramingKeyReader reader_of(const Keys &keys)
{
	return [&keys](const std::string &key) -> const char * {
		auto found = keys.find(key);
		return found == keys.end() ? nullptr : found->second.c_str();
	};
}

TEST(FramingStore, KeysSitBesideTheSceneName)
{
	// Comparing vectors fixes the order of the names as well as their text. The extra parentheses
	// stop the macro from splitting its arguments at the commas inside the braces.
	EXPECT_EQ(framing_keys(3), (std::vector<std::string>{"scene_3_framing", "scene_3_pan_x", "scene_3_pan_y",
							     "scene_3_zoom", "scene_3_fill_color"}));
}

TEST(FramingStore, WrittenFramingReadsBack)
{
	// These pans and zooms lie inside the allowed ranges, so clamping on reading cannot disguise a
	// writing error. 0.1 and -0.7 have no exact binary form, which tests the number text harder
	// than 0.25 does.
	const Framing framings[] = {Framing{}, Framing{FramingMode::cover, -1.0f, 0.25f, 3.5f, 0xFF000000},
				    Framing{FramingMode::fit, 0.0f, 0.0f, 1.0f, 0xFF336699},
				    Framing{FramingMode::blurred_fill, 0.1f, -0.7f, 1.25f, 0x80FFFFFF}};
	for (const Framing &framing : framings) {
		Keys keys;
		write_framing(7, framing, [&](const std::string &key, const std::string &value) { keys[key] = value; });
		// The map is new in each round, so five entries even for the default Framing show that
		// defaults are written out, not skipped.
		EXPECT_EQ(keys.size(), 5u);
		std::vector<std::string> problems;
		EXPECT_EQ(read_framing(7, reader_of(keys), &problems), framing);
		EXPECT_TRUE(problems.empty());
		// Another position's keys are not this one's.
		EXPECT_EQ(read_framing(8, reader_of(keys)), Framing{});
	}
}

struct StoredCase {
	const char *what;
	Keys keys;
	Framing expected;
	size_t problems;
};

class StoredFraming : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredFraming, ReadsAsExpected)
{
	const StoredCase &c = GetParam();
	std::vector<std::string> problems;
	EXPECT_EQ(read_framing(0, reader_of(c.keys), &problems), c.expected) << c.what;
	EXPECT_EQ(problems.size(), c.problems) << c.what;
	for (const std::string &line : problems)
		EXPECT_NE(line.find("scene_0_"), std::string::npos) << line;
}

// Finite pans and zooms outside their range go to the nearest bound: 7 becomes 1 and 1e30 becomes
// 4. Text that is no finite number gives the default, so "inf" pans to 0, not 1, and "0.5x" is
// refused whole. Colours are stored in decimal, 4281558579 being 0xFF336633, and one beyond 32
// bits falls back instead of clamping.
INSTANTIATE_TEST_SUITE_P(
	Cases, StoredFraming,
	::testing::Values(
		// A list from before framings: cover-and-centre, nothing to report.
		StoredCase{"no keys", {}, Framing{}, 0},
		StoredCase{"blank keys",
			   {{"scene_0_framing", ""}, {"scene_0_pan_x", ""}, {"scene_0_zoom", ""}},
			   Framing{},
			   0},
		StoredCase{"mode only", {{"scene_0_framing", "fit"}}, Framing{FramingMode::fit}, 0},
		StoredCase{"unknown mode", {{"scene_0_framing", "stretch"}}, Framing{}, 1},
		StoredCase{"pan past the edges",
			   {{"scene_0_pan_x", "7"}, {"scene_0_pan_y", "-1.5"}},
			   Framing{FramingMode::cover, 1.0f, -1.0f},
			   2},
		StoredCase{"zoom out of range", {{"scene_0_zoom", "0.5"}}, Framing{}, 1},
		StoredCase{"zoom far in", {{"scene_0_zoom", "1e30"}}, Framing{FramingMode::cover, 0.0f, 0.0f, 4.0f}, 1},
		StoredCase{"not numbers",
			   {{"scene_0_pan_x", "left"}, {"scene_0_zoom", "nan"}, {"scene_0_pan_y", "0.5x"}},
			   Framing{},
			   3},
		StoredCase{"infinite pan", {{"scene_0_pan_x", "inf"}}, Framing{}, 1},
		StoredCase{"spaces and plus sign",
			   {{"scene_0_pan_x", " +0.5 "}, {"scene_0_zoom", "2"}},
			   Framing{FramingMode::cover, 0.5f, 0.0f, 2.0f},
			   0},
		StoredCase{"colour",
			   {{"scene_0_fill_color", "4281558579"}},
			   Framing{FramingMode::cover, 0, 0, 1, 0xFF336633},
			   0},
		StoredCase{"colour not a number", {{"scene_0_fill_color", "red"}}, Framing{}, 1},
		StoredCase{"colour too large", {{"scene_0_fill_color", "99999999999"}}, Framing{}, 1},
		StoredCase{"negative colour", {{"scene_0_fill_color", "-1"}}, Framing{}, 1}));

TEST(FramingStore, BlankEmptiesEveryKey)
{
	Keys keys;
	write_framing(2, Framing{FramingMode::fit, 1, 1, 2, 5},
		      [&](const std::string &k, const std::string &v) { keys[k] = v; });
	blank_framing(2, [&](const std::string &k, const std::string &v) { keys[k] = v; });
	// Still five after both calls: blanking overwrites the keys that write_framing made, adding
	// none and removing none.
	EXPECT_EQ(keys.size(), 5u);
	for (const auto &entry : keys)
		EXPECT_TRUE(entry.second.empty()) << entry.first;
	EXPECT_EQ(read_framing(2, reader_of(keys)), Framing{});
}

TEST(FramingClamp, KeepsRangesAndDefaults)
{
	// 42 matches no mode and becomes cover, the pans stop at -1 and 1, and zoom 0 rises to 1. The
	// colour 1 passes through unchanged.
	const Framing clamped = clamp_framing(Framing{static_cast<FramingMode>(42), -9.0f, 9.0f, 0.0f, 1});
	EXPECT_EQ(clamped, (Framing{FramingMode::cover, -1.0f, 1.0f, 1.0f, 1}));
}

} // namespace
