// Which encoders are tried, how they are named, and what the user is told
// when a stream ends with an error: pure functions, no host.

#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <obs.h>

#include "output/encoder-candidates.hpp"
#include "output/stream-error-box.hpp"
#include "output/unique-name.hpp"

TEST(EncoderCandidates, PreferredValuesGiveTheirLists)
{
	// The order is part of the result, as vectors compare element by element: hardware encoders
	// come first and the x264 ids last, as the fallback.
	const std::vector<std::string> full = {"jim_nvenc",    "jim_nvenc_h264", "h264_amf", "obs_qsv11",
					       "obs_qsv11_v2", "obs_x264",       "x264"};
	const std::vector<std::string> x264 = {"obs_x264", "x264"};
	// "nvenc" and "qsv" give the plain x264 list, not a hardware encoder, while "amf" puts its one
	// id in front.
	const struct {
		const char *preferred;
		std::vector<std::string> expected;
	} cases[] = {
		{"auto", full},
		{"x264", x264},
		{"amf", {"h264_amf", "obs_x264", "x264"}},
		{"nvenc", x264},
		{"qsv", x264},
		// Compared exactly: anything else is "auto".
		{"X264", full},
		{"AMF", full},
		{"", full},
		{"obs_x264", full},
		{"auto ", full},
	};
	for (const auto &c : cases)
		EXPECT_EQ(encoder_candidates(c.preferred), c.expected) << "preferred '" << c.preferred << "'";
}

TEST(EncoderCandidates, OnlyTheTwoX264IdsAreX264)
{
	for (const char *id : {"obs_x264", "x264"})
		EXPECT_TRUE(is_x264_encoder(id)) << id;
	// The match is exact: upper case, a trailing blank or an empty id is not x264.
	for (const char *id : {"jim_nvenc", "jim_nvenc_h264", "h264_amf", "obs_qsv11", "obs_qsv11_v2", "OBS_X264",
			       "x264 ", "", "ffmpeg_aac"})
		EXPECT_FALSE(is_x264_encoder(id)) << id;
}

TEST(UniqueName, FormatsPrefixTimeAndCounter)
{
	EXPECT_EQ(format_unique_name("nb_video_enc", 1750831201, 0), "nb_video_enc_1750831201_0");
	EXPECT_EQ(format_unique_name("nb_audio_enc_0", 1750831201, 1), "nb_audio_enc_0_1750831201_1");
	// The time is signed and the counter unsigned: -5 keeps its sign, and 2^64 - 1 is printed in
	// full.
	EXPECT_EQ(format_unique_name("nb_mux_output", -5, 18446744073709551615ull),
		  "nb_mux_output_-5_18446744073709551615");
}

TEST(UniqueName, ConsecutiveNamesDifferByTheCounter)
{
	// Group 1 is the time and group 2 the counter; the 3 belongs to the prefix.
	const std::regex shape("nb_audio_enc_3_([0-9]+)_([0-9]+)");
	std::set<std::string> seen;
	unsigned long long previous = 0;
	// The first counter value depends on names made earlier in the process, so the step of one is
	// checked from the second name on.
	for (int i = 0; i < 50; i++) {
		const std::string name = make_unique_name("nb_audio_enc_3");
		std::smatch m;
		ASSERT_TRUE(std::regex_match(name, m, shape)) << name;
		const unsigned long long counter = std::stoull(m[2]);
		if (i > 0)
			EXPECT_EQ(counter, previous + 1) << name;
		previous = counter;
		// insert reports false for a name that is already in the set.
		EXPECT_TRUE(seen.insert(name).second) << name;
		const long long t = std::stoll(m[1]);
		// Two seconds of leeway, as the clock can tick between making the name and this check.
		EXPECT_LE(std::llabs(t - static_cast<long long>(time(nullptr))), 2) << name;
	}
}

TEST(StreamErrorBox, OnlyErrorCodesAreShown)
{
	// DISCONNECTED ends a run only when the host's reconnect loop gives up.
	for (long long code : {OBS_OUTPUT_BAD_PATH, OBS_OUTPUT_CONNECT_FAILED, OBS_OUTPUT_INVALID_STREAM,
			       OBS_OUTPUT_ERROR, OBS_OUTPUT_DISCONNECTED, OBS_OUTPUT_ENCODE_ERROR})
		EXPECT_TRUE(is_stream_error_code(code)) << code;
	// 0 is a normal stop, and -6, -7 and -9 are host codes (unsupported, no space, HDR disabled)
	// that get no box.
	for (long long code : {0ll, -6ll, -7ll, -9ll, 4ll})
		EXPECT_FALSE(is_stream_error_code(code)) << code;
}

TEST(StreamErrorBox, TextIsTheLastErrorOrTheFixedText)
{
	const std::string fixed = "Vertical output failed to connect.\nCheck your RTMP URL and stream key.";
	// Null and empty both count as "no error text"; anything else is passed on unchanged.
	EXPECT_EQ(stream_error_text(nullptr), fixed);
	EXPECT_EQ(stream_error_text(""), fixed);
	EXPECT_EQ(stream_error_text("Stream rejected — check server URL and stream key"),
		  "Stream rejected — check server URL and stream key");
}
