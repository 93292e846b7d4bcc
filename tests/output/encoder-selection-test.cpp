// Which encoders are tried, how they are named, and what the user is told
// when a stream ends with an error: pure functions, no host.

#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <obs.h>

#include "output/encoder-candidates.hpp"
#include "output/stream-error-box.hpp"
#include "output/unique-name.hpp"

namespace {

using Ids = std::vector<std::string>;

// The final `true` marks a video encoder; the AAC entry is written out in full because it needs
// `false` there.
RegisteredEncoder video(const char *id, const char *codec, uint32_t caps = 0)
{
	return {id, codec, caps, true};
}

// What OBS's own plug-ins register on a host with each kind of hardware
// (ids, codecs and caps as they declare them).
const RegisteredEncoder x264 = video("obs_x264", "h264");
const RegisteredEncoder aac = {"ffmpeg_aac", "aac", 0, false};
const RegisteredEncoder svt_av1 = video("ffmpeg_svt_av1", "av1");
const RegisteredEncoder aom_av1 = video("ffmpeg_aom_av1", "av1");
const RegisteredEncoder openh264 = video("ffmpeg_openh264", "h264");
// Of these two caps, passing textures is what puts an encoder in the first group.
// obs_nvenc_h264_soft has the dynamic bitrate cap too and is still tried after the texture
// encoders.
const uint32_t texture = OBS_ENCODER_CAP_PASS_TEXTURE | OBS_ENCODER_CAP_DYN_BITRATE;
const uint32_t deprecated = OBS_ENCODER_CAP_DEPRECATED;
const RegisteredEncoder nvenc_tex = video("obs_nvenc_h264_tex", "h264", texture | OBS_ENCODER_CAP_ROI);
const RegisteredEncoder nvenc_soft = video("obs_nvenc_h264_soft", "h264", OBS_ENCODER_CAP_DYN_BITRATE);
const RegisteredEncoder nvenc_hevc = video("obs_nvenc_hevc_tex", "hevc", texture);
const RegisteredEncoder nvenc_old = video("jim_nvenc", "h264", texture | deprecated);
const RegisteredEncoder nvenc_old_cuda = video("obs_nvenc_h264_cuda", "h264", deprecated);
const RegisteredEncoder nvenc_old_ffmpeg = video("ffmpeg_nvenc", "h264", deprecated);
// The internal cap does not rule an encoder out: this one is still tried, after its texture
// variant. Only the deprecated cap removes an entry from the automatic list.
const RegisteredEncoder vaapi = video("ffmpeg_vaapi", "h264", OBS_ENCODER_CAP_INTERNAL);
const RegisteredEncoder vaapi_tex = video("ffmpeg_vaapi_tex", "h264", texture);
const RegisteredEncoder vaapi_hevc = video("hevc_ffmpeg_vaapi_tex", "hevc", texture);
const RegisteredEncoder vaapi_av1 = video("av1_ffmpeg_vaapi_tex", "av1", texture);
const RegisteredEncoder obs_vaapi_tex = video("obs_ffmpeg_vaapi_tex", "h264", texture);
const RegisteredEncoder qsv = video("obs_qsv11_v2", "h264", texture);
const RegisteredEncoder qsv_soft = video("obs_qsv11_soft_v2", "h264", OBS_ENCODER_CAP_INTERNAL);
const RegisteredEncoder qsv_old = video("obs_qsv11", "h264", texture | deprecated);
const RegisteredEncoder amf_old = video("h264_amf", "h264", deprecated);

} // namespace

// The expected order is H.264 hardware that takes textures, then other H.264 hardware, then
// obs_x264, wherever x264 was registered. Within a group registration order holds: QSV is
// registered before NVENC, so the list runs QSV texture, NVENC texture, QSV soft, NVENC soft,
// x264. Other software encoders and other codecs are not added, so the result can be empty.
TEST(EncoderCandidates, AutomaticTriesHardwareH264ThenX264AndNeverADeprecatedType)
{
	const struct {
		const char *what;
		std::vector<RegisteredEncoder> registered;
		Ids expected;
	} cases[] = {
		{"only x264", {aac, x264, svt_av1, aom_av1}, {"obs_x264"}},
		{"x264 and OpenH264", {openh264, x264, aac}, {"obs_x264"}},
		{"NVENC, new and old ids",
		 {x264, nvenc_old, nvenc_old_cuda, nvenc_old_ffmpeg, nvenc_soft, nvenc_tex, nvenc_hevc, aac},
		 {"obs_nvenc_h264_tex", "obs_nvenc_h264_soft", "obs_x264"}},
		{"VAAPI",
		 {x264, vaapi, vaapi_tex, vaapi_hevc, vaapi_av1},
		 {"ffmpeg_vaapi_tex", "ffmpeg_vaapi", "obs_x264"}},
		{"VAAPI of another name", {obs_vaapi_tex, x264}, {"obs_ffmpeg_vaapi_tex", "obs_x264"}},
		{"QSV and NVENC",
		 {qsv_old, qsv_soft, qsv, x264, nvenc_soft, nvenc_tex},
		 {"obs_qsv11_v2", "obs_nvenc_h264_tex", "obs_qsv11_soft_v2", "obs_nvenc_h264_soft", "obs_x264"}},
		{"deprecated hardware only", {amf_old, nvenc_old, qsv_old, x264}, {"obs_x264"}},
		{"deprecated hardware, no x264", {amf_old, nvenc_old}, {}},
		{"hardware, no x264", {nvenc_tex}, {"obs_nvenc_h264_tex"}},
		{"none at all", {}, {}},
		{"audio only", {aac}, {}},
		{"a deprecated x264", {video("obs_x264", "h264", deprecated)}, {}},
	};
	for (const auto &c : cases)
		EXPECT_EQ(encoder_candidates(c.registered, "auto"), c.expected) << c.what;
}

TEST(EncoderCandidates, PreferredValues)
{
	// HEVC, AV1, audio and deprecated entries are mixed in on purpose: they must stay out of the
	// automatic list, while the HEVC and AV1 ones can still be asked for by id.
	const std::vector<RegisteredEncoder> registered = {x264,       nvenc_old, nvenc_tex, svt_av1,
							   nvenc_hevc, aac,       vaapi_tex};
	const Ids automatic = {"obs_nvenc_h264_tex", "ffmpeg_vaapi_tex", "obs_x264"};
	// A preferred id moves to the front and is not repeated later, so ffmpeg_vaapi_tex gives three
	// entries and not four. The word "x264" differs from the id "obs_x264": the word allows x264
	// alone, the id puts it first and keeps the hardware as fallback.
	const struct {
		const char *preferred;
		Ids expected;
	} cases[] = {
		{"auto", automatic},
		{"", automatic},
		{"x264", {"obs_x264"}},
		// A registered video encoder goes first, whatever its codec.
		{"ffmpeg_svt_av1", {"ffmpeg_svt_av1", "obs_nvenc_h264_tex", "ffmpeg_vaapi_tex", "obs_x264"}},
		{"obs_nvenc_hevc_tex", {"obs_nvenc_hevc_tex", "obs_nvenc_h264_tex", "ffmpeg_vaapi_tex", "obs_x264"}},
		{"ffmpeg_vaapi_tex", {"ffmpeg_vaapi_tex", "obs_nvenc_h264_tex", "obs_x264"}},
		{"obs_x264", {"obs_x264", "obs_nvenc_h264_tex", "ffmpeg_vaapi_tex"}},
		// Compared exactly; deprecated, audio and unknown ids are "auto".
		{"jim_nvenc", automatic},
		{"ffmpeg_aac", automatic},
		{"X264", automatic},
		{"auto ", automatic},
		{"nvenc", automatic},
	};
	for (const auto &c : cases)
		EXPECT_EQ(encoder_candidates(registered, c.preferred), c.expected)
			<< "preferred '" << c.preferred << "'";
	// "x264" does not fall back to hardware: when obs_x264 is not registered there is nothing to
	// try.
	EXPECT_EQ(encoder_candidates({nvenc_tex}, "x264"), Ids{});
}

TEST(EncoderCandidates, OnlyObsX264IsX264)
{
	// The id is compared whole and with its case, so neither the short name "x264" nor a trailing
	// space passes.
	EXPECT_TRUE(is_x264_encoder("obs_x264"));
	for (const char *id : {"x264", "jim_nvenc", "obs_nvenc_h264_tex", "h264_amf", "obs_qsv11_v2", "OBS_X264",
			       "obs_x264 ", "", "ffmpeg_aac"})
		EXPECT_FALSE(is_x264_encoder(id)) << id;
	// Being software is a wider class than being x264, and these ids are judged by name alone,
	// with no registered list to look them up in.
	for (const char *id : {"obs_x264", "ffmpeg_openh264", "ffmpeg_svt_av1", "ffmpeg_aom_av1"})
		EXPECT_TRUE(is_software_encoder(id)) << id;
	for (const char *id : {"obs_nvenc_h264_tex", "ffmpeg_vaapi", "obs_qsv11_v2", "h264_texture_amf"})
		EXPECT_FALSE(is_software_encoder(id)) << id;
}

TEST(UniqueName, FormatsPrefixTimeAndCounter)
{
	EXPECT_EQ(format_unique_name("nb_video_enc", 1750831201, 0), "nb_video_enc_1750831201_0");
	EXPECT_EQ(format_unique_name("nb_audio_enc_0", 1750831201, 1), "nb_audio_enc_0_1750831201_1");
	// The time is printed signed and the counter unsigned: the largest 64-bit value, 2^64 - 1,
	// must come out in full and not as -1.
	EXPECT_EQ(format_unique_name("nb_mux_output", -5, 18446744073709551615ull),
		  "nb_mux_output_-5_18446744073709551615");
}

TEST(UniqueName, ConsecutiveNamesDifferByTheCounter)
{
	// regex_match has to cover the whole name, so extra text before or after fails. The prefix
	// itself ends in a number, which is why the two groups are anchored behind it.
	const std::regex shape("nb_audio_enc_3_([0-9]+)_([0-9]+)");
	std::set<std::string> seen;
	unsigned long long previous = 0;
	for (int i = 0; i < 50; i++) {
		const std::string name = make_unique_name("nb_audio_enc_3");
		std::smatch m;
		ASSERT_TRUE(std::regex_match(name, m, shape)) << name;
		const unsigned long long counter = std::stoull(m[2]);
		// The first counter value is not checked, since names made earlier in the same process may
		// have advanced it. Only the step of one between neighbours is fixed.
		if (i > 0)
			EXPECT_EQ(counter, previous + 1) << name;
		previous = counter;
		// insert reports false for a name already in the set, so this catches a repeat anywhere in
		// the run and not just between neighbours. Most of the 50 names can share one second,
		// which leaves the counter to tell them apart.
		EXPECT_TRUE(seen.insert(name).second) << name;
		const long long t = std::stoll(m[1]);
		// The clock is read again after the name was made, so the second may have turned in
		// between; two seconds of slack absorb that.
		EXPECT_LE(std::llabs(t - static_cast<long long>(time(nullptr))), 2) << name;
	}
}

TEST(StreamErrorBox, OnlyErrorCodesAreShown)
{
	// DISCONNECTED ends a run only when the host's reconnect loop gives up.
	for (long long code : {OBS_OUTPUT_BAD_PATH, OBS_OUTPUT_CONNECT_FAILED, OBS_OUTPUT_INVALID_STREAM,
			       OBS_OUTPUT_ERROR, OBS_OUTPUT_DISCONNECTED, OBS_OUTPUT_ENCODE_ERROR})
		EXPECT_TRUE(is_stream_error_code(code)) << code;
	// The error codes are not one range: -6 and -7 lie between OBS_OUTPUT_DISCONNECTED (-5) and
	// OBS_OUTPUT_ENCODE_ERROR (-8) and show no box, so a simple `code < 0` test would be wrong.
	// Zero is success, and 4 shows that the sign matters, as OBS_OUTPUT_ERROR is -4.
	for (long long code : {0ll, -6ll, -7ll, -9ll, 4ll})
		EXPECT_FALSE(is_stream_error_code(code)) << code;
}

TEST(StreamErrorBox, TextIsTheLastErrorOrTheFixedText)
{
	// Null and the empty string both count as no error text and give this fallback; any other text
	// passes through unchanged, non-ASCII characters included.
	const std::string fixed = "Vertical output failed to connect.\nCheck your RTMP URL and stream key.";
	EXPECT_EQ(stream_error_text(nullptr), fixed);
	EXPECT_EQ(stream_error_text(""), fixed);
	EXPECT_EQ(stream_error_text("Stream rejected — check server URL and stream key"),
		  "Stream rejected — check server URL and stream key");
}
