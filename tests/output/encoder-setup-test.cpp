// The vertical stream's encoders as the host makes them: their settings read
// back from the host, their names, tracks and bindings.

#include <algorithm>
#include <iostream>
#include <map>
#include <regex>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "obs-host.hpp"
#include "output/encoder-candidates.hpp"
#include "output/encoder-setup.hpp"

using nbtest::HostLog;

namespace {

// The values the module set itself (not the encoder's defaults), as text.
std::map<std::string, std::string> user_settings(obs_encoder_t *encoder)
{
	std::map<std::string, std::string> values;
	OBSDataAutoRelease settings = obs_encoder_get_settings(encoder);
	// obs_data_item_next frees the item it leaves and stores the next one, or null at the end, so
	// the loop must run through: leaving it early would leak the current item.
	for (obs_data_item_t *item = obs_data_first(settings); item; obs_data_item_next(&item)) {
		// A key set to the very value of its default still has a user value and is kept; one known
		// only from the encoder's defaults is skipped.
		if (!obs_data_item_has_user_value(item))
			continue;
		const std::string name = obs_data_item_get_name(item);
		switch (obs_data_item_gettype(item)) {
		case OBS_DATA_STRING:
			values[name] = obs_data_item_get_string(item);
			break;
		case OBS_DATA_NUMBER:
			values[name] = std::to_string(obs_data_item_get_int(item));
			break;
		default:
			// Bools, objects and arrays still leave an entry, so an unexpected key of such a type
			// fails a whole-map comparison instead of going unseen.
			values[name] = "?";
			break;
		}
	}
	return values;
}

OutputConfig config_with(uint32_t bitrate, const char *preset)
{
	OutputConfig config;
	config.url = "rtmp://127.0.0.1/live";
	config.bitrate = bitrate;
	config.preset = preset;
	return config;
}

} // namespace

TEST(VideoEncoder, SettingsHoldExactlyTheKeysOfEachId)
{
	// Numbers are written as the text user_settings gives. The x264 map below starts as a copy of
	// these three keys and adds four, so seven keys are expected of obs_x264 and three of the
	// other ids.
	const std::map<std::string, std::string> hardware = {{"bitrate", "4000"},
							     {"rate_control", "CBR"},
							     {"keyint_sec", "2"}};
	std::map<std::string, std::string> x264 = hardware;
	x264["preset"] = "veryfast";
	x264["profile"] = "high";
	x264["x264opts"] = "bframes=0 aud=1 repeat-headers=1";
	x264["tune"] = "zerolatency";

	const struct {
		const char *id;
		const std::map<std::string, std::string> &expected;
	} cases[] = {
		{"obs_nvenc_h264_tex", hardware},
		{"ffmpeg_vaapi_tex", hardware},
		{"h264_texture_amf", hardware},
		{"obs_qsv11_v2", hardware},
		{"ffmpeg_svt_av1", hardware},
		{"ffmpeg_aom_av1", hardware},
		{"obs_x264", x264},
	};
	for (const auto &c : cases) {
		// Built and read back without the host too, for ids that this host
		// does not make at all.
		OBSDataAutoRelease built = obs_data_create();
		fill_video_encoder_settings(built, c.id, config_with(4000, "veryfast"));
		EXPECT_EQ(obs_data_get_int(built, "bitrate"), 4000) << c.id;

		EncoderSet set;
		const size_t mark = HostLog::mark();
		const bool created = create_video_encoder(set, c.id, config_with(4000, "veryfast"), obs_get_video());
		// Hardware ids depend on the machine, so a refusal is accepted on two conditions: the log
		// names this id after the mark, and the set holds no encoder. The checks further down need
		// one, hence the `continue`.
		if (!created) {
			EXPECT_TRUE(HostLog::contains(
				std::string("[nimbrel-obs-vertical] Failed to create video encoder candidate: ") + c.id,
				mark));
			EXPECT_FALSE(set.video_encoder) << c.id;
			continue;
		}
		ASSERT_TRUE(set.video_encoder) << c.id;
		// Whole maps are compared, so one key too many fails as surely as a missing or wrong one.
		EXPECT_EQ(user_settings(set.video_encoder), c.expected) << c.id;
		EXPECT_STREQ(obs_encoder_get_id(set.video_encoder), c.id);
		EXPECT_EQ(obs_encoder_video(set.video_encoder), obs_get_video()) << c.id;
		EXPECT_TRUE(std::regex_match(obs_encoder_get_name(set.video_encoder),
					     std::regex("nb_video_enc_[0-9]+_[0-9]+")))
			<< obs_encoder_get_name(set.video_encoder);
	}
	// x264 itself must exist on every host this runs on.
	EncoderSet set;
	// The loop accepts a refusal for any id, so without this line it could pass having made no
	// encoder at all.
	ASSERT_TRUE(create_video_encoder(set, "obs_x264", config_with(4000, "veryfast"), obs_get_video()));
	EXPECT_EQ(obs_encoder_get_type(set.video_encoder), OBS_ENCODER_VIDEO);
}

TEST(VideoEncoder, AutomaticPicksFromWhatTheHostRegisters)
{
	const std::vector<RegisteredEncoder> registered = registered_encoders();
	std::cout << "registered on this host:";
	for (const RegisteredEncoder &e : registered)
		std::cout << " " << e.id << " (" << e.codec << (e.video ? ", video" : ", audio") << ", caps 0x"
			  << std::hex << e.caps << std::dec << ")";
	std::cout << "\n";
	// Gives the end iterator for an unknown id, which is why each use asserts against end() before
	// reading the entry.
	auto find = [&](const char *id) {
		return std::find_if(registered.begin(), registered.end(),
				    [&](const RegisteredEncoder &e) { return e.id == id; });
	};
	// The host's own facts, as the automatic order reads them.
	const auto x264 = find("obs_x264");
	ASSERT_NE(x264, registered.end());
	EXPECT_EQ(x264->codec, "h264");
	EXPECT_TRUE(x264->video);
	EXPECT_FALSE(x264->caps & OBS_ENCODER_CAP_DEPRECATED);
	const auto aac = find("ffmpeg_aac");
	ASSERT_NE(aac, registered.end());
	EXPECT_FALSE(aac->video);
	// These two are registered as video encoders too, yet must stay out of the automatic order:
	// the codec loop below accepts h264 alone.
	for (const char *id : {"ffmpeg_svt_av1", "ffmpeg_aom_av1"}) {
		const auto av1 = find(id);
		ASSERT_NE(av1, registered.end()) << id;
		EXPECT_EQ(av1->codec, "av1") << id;
		EXPECT_TRUE(av1->video) << id;
	}

	// Which hardware ids lead depends on the host, so only the fixed parts are checked: the list
	// is not empty, obs_x264 closes it as the last resort, and each id is H.264.
	const std::vector<std::string> order = encoder_candidates(registered, "auto");
	ASSERT_FALSE(order.empty());
	EXPECT_EQ(order.back(), "obs_x264");
	for (const std::string &id : order)
		EXPECT_STREQ(obs_get_encoder_codec(id.c_str()), "h264") << id;
	EXPECT_EQ(encoder_candidates(registered, "ffmpeg_svt_av1").front(), "ffmpeg_svt_av1");
}

TEST(VideoEncoder, BitrateAndPresetComeFromTheRecord)
{
	EncoderSet set;
	ASSERT_TRUE(create_video_encoder(set, "obs_x264", config_with(2500, "ultrafast"), obs_get_video()));
	// Looking up an absent key with [] yields an empty text, so a setting that was never made
	// fails these checks too.
	auto values = user_settings(set.video_encoder);
	EXPECT_EQ(values["bitrate"], "2500");
	EXPECT_EQ(values["preset"], "ultrafast");

	// A hardware id never gets the preset.
	OBSDataAutoRelease built = obs_data_create();
	fill_video_encoder_settings(built, "h264_amf", config_with(2500, "ultrafast"));
	EXPECT_FALSE(obs_data_has_user_value(built, "preset"));
	EXPECT_FALSE(obs_data_has_user_value(built, "x264opts"));
}

TEST(VideoEncoder, TheCanvasFrameRateDivisorReachesTheEncoderAndTheAdvertisedRate)
{
	for (uint32_t divisor : {1u, 2u, 3u}) {
		EncoderSet set;
		ASSERT_TRUE(
			create_video_encoder(set, "obs_x264", config_with(4000, "veryfast"), obs_get_video(), divisor));
		EXPECT_EQ(obs_encoder_get_frame_rate_divisor(set.video_encoder), divisor);
	}

	struct Case {
		uint32_t fps_num, fps_den, divisor, num, den;
	};
	// The expected rate is in lowest terms: 30/1 over 4 is 30/4, reduced to 15/2, and 30000/1001
	// over 3 is 30000/3003, reduced to 10000/1001. Both parts are compared separately, so an equal
	// but unreduced fraction fails. A divisor of 0 counts as 1.
	const Case cases[] = {
		{30, 1, 1, 30, 1},
		{30, 1, 2, 15, 1},
		{30, 1, 4, 15, 2},
		{60000, 1001, 2, 30000, 1001},
		{30000, 1001, 3, 10000, 1001},
		{30, 1, 0, 30, 1},
	};
	for (const Case &c : cases) {
		CanvasConfig canvas;
		canvas.fps_num = c.fps_num;
		canvas.fps_den = c.fps_den;
		canvas.frame_rate_divisor = c.divisor;
		const StreamRate rate = stream_rate(canvas);
		EXPECT_EQ(rate.num, c.num) << c.fps_num << "/" << c.fps_den << " over " << c.divisor;
		EXPECT_EQ(rate.den, c.den) << c.fps_num << "/" << c.fps_den << " over " << c.divisor;
	}
}

TEST(AudioEncoders, SixAacEncodersOneForEachTrack)
{
	EncoderSet set;
	const size_t mark = HostLog::mark();
	ASSERT_TRUE(create_audio_encoders(set, obs_get_audio()));
	EXPECT_EQ(set.audio_encoder_count, 6u);
	EXPECT_TRUE(HostLog::contains("[nimbrel-obs-vertical] Created 6 audio encoders for output tracks 0..5", mark));

	// Equal names collapse in a set, so a size of six at the end proves them all different.
	std::set<std::string> names;
	for (size_t i = 0; i < audio_track_count; i++) {
		obs_encoder_t *encoder = set.audio_encoders[i];
		ASSERT_NE(encoder, nullptr) << i;
		EXPECT_STREQ(obs_encoder_get_id(encoder), "ffmpeg_aac");
		EXPECT_EQ(obs_encoder_get_type(encoder), OBS_ENCODER_AUDIO);
		EXPECT_EQ(obs_encoder_get_mixer_index(encoder), i);
		EXPECT_EQ(obs_encoder_audio(encoder), obs_get_audio());
		EXPECT_EQ(user_settings(encoder), (std::map<std::string, std::string>{{"bitrate", "160"}})) << i;
		const std::string name = obs_encoder_get_name(encoder);
		EXPECT_TRUE(std::regex_match(name, std::regex("nb_audio_enc_" + std::to_string(i) + "_[0-9]+_[0-9]+")))
			<< name;
		names.insert(name);
	}
	EXPECT_EQ(names.size(), 6u);

	// A second set replaces the first; release empties every slot.
	ASSERT_TRUE(create_audio_encoders(set, obs_get_audio()));
	// Still six, not twelve: the count starts over with the second call.
	EXPECT_EQ(set.audio_encoder_count, 6u);
	set.release();
	EXPECT_EQ(set.audio_encoder_count, 0u);
	for (auto &slot : set.audio_encoders)
		EXPECT_FALSE(slot);
	EXPECT_FALSE(set.video_encoder);
}

namespace {

// An audio encoder of the host's kind on `mixer`, as the main stream would make it.
OBSEncoderAutoRelease main_audio_encoder(const char *name, size_t mixer, int bitrate)
{
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_int(settings, "bitrate", bitrate);
	// The mixer index counts from 0: 2 is the host's track 3. The encoder has no audio to read
	// until obs_encoder_set_audio binds it below.
	OBSEncoderAutoRelease encoder = obs_audio_encoder_create("ffmpeg_aac", name, settings, mixer, nullptr);
	if (encoder)
		obs_encoder_set_audio(encoder, obs_get_audio());
	return encoder;
}

} // namespace

TEST(AudioEncoders, TheMainOutputsEncoderStandsInWhereItEncodesTheSameMixTheSameWay)
{
	// The main output: track 1 at our bitrate, its second track on mix 3 at another.
	OBSOutputAutoRelease main = obs_output_create("ffmpeg_muxer", "main stand-in", nullptr, nullptr);
	ASSERT_TRUE(main);
	OBSEncoderAutoRelease track1 = main_audio_encoder("main aac 1", 0, audio_bitrate_kbps);
	OBSEncoderAutoRelease track3 = main_audio_encoder("main aac 3", 2, 128);
	ASSERT_TRUE(track1 && track3);
	// Output slot and mixer index are different numbers: the second encoder sits in slot 1 but
	// encodes mixer 2, so a match by slot alone would pair the wrong mixes.
	obs_output_set_audio_encoder(main, track1, 0);
	obs_output_set_audio_encoder(main, track3, 1);

	// Both track choices, each with and without a main output; only the main output decides
	// whether slot 0 is shared. The raw pointers borrow `main`, so the table must not be used once
	// `main` is dropped below.
	const struct {
		AudioTracks tracks;
		obs_output_t *main;
		size_t count;
		bool first_shared;
	} cases[] = {
		{AudioTracks::all, main, 6, true},
		{AudioTracks::first, main, 1, true},
		{AudioTracks::all, nullptr, 6, false},
		{AudioTracks::first, nullptr, 1, false},
	};
	for (const auto &c : cases) {
		EncoderSet set;
		const size_t mark = HostLog::mark();
		ASSERT_TRUE(create_audio_encoders(set, obs_get_audio(), c.tracks, c.main));
		EXPECT_EQ(set.audio_encoder_count, c.count);
		// Pointers are compared, not settings: a shared slot holds the very encoder of the main
		// output, not one made alike.
		EXPECT_EQ(set.audio_encoders[0].Get() == track1.Get(), c.first_shared);
		EXPECT_EQ(set.audio_shared[0], c.first_shared);
		EXPECT_EQ(HostLog::contains("Audio track 1 uses the main stream's encoder 'main aac 1'", mark),
			  c.first_shared);
		for (size_t i = 0; i < audio_track_count; i++) {
			// Slots below the count are filled and the rest empty: with a count of 1, slot 0 is
			// set and slots 1 to 5 are not.
			EXPECT_EQ(static_cast<bool>(set.audio_encoders[i]), i < c.count) << i;
			if (i == 0 || !set.audio_encoders[i])
				continue;
			// Mix 3 at 128 kbit/s is not what we would send: track 3 is ours.
			EXPECT_NE(set.audio_encoders[i].Get(), track3.Get()) << i;
			EXPECT_FALSE(set.audio_shared[i]) << i;
			EXPECT_EQ(obs_encoder_get_mixer_index(set.audio_encoders[i]), i);
		}
	}

	// Our reference keeps the main encoder alive after the main output lets go of it.
	EncoderSet set;
	ASSERT_TRUE(create_audio_encoders(set, obs_get_audio(), AudioTracks::first, main));
	// A weak reference shows whether the encoder lives without keeping it alive itself.
	OBSWeakEncoderAutoRelease weak = obs_encoder_get_weak_encoder(track1);
	obs_output_set_audio_encoder(main, nullptr, 0);
	// With the output's slot cleared, the test's own reference goes next and then the output,
	// which leaves the set as the one holder under test.
	track1 = nullptr;
	main = nullptr;
	OBSEncoderAutoRelease still = obs_weak_encoder_get_encoder(weak);
	EXPECT_TRUE(still);
	// `still` is a strong reference too; kept, it would hold the encoder past set.release() and
	// the last check would fail.
	still = nullptr;
	set.release();
	EXPECT_FALSE(OBSEncoderAutoRelease(obs_weak_encoder_get_encoder(weak)));
}

TEST(AudioEncoders, ASingleTrackWithTheSceneAudioSwitchEncodesTheActiveScenesMix)
{
	// Without it the one track sent would be the main mix, which the switch
	// leaves without the active vertical scene's sound.
	OBSOutputAutoRelease main = obs_output_create("ffmpeg_muxer", "main stand-in", nullptr, nullptr);
	ASSERT_TRUE(main);
	OBSEncoderAutoRelease track1 = main_audio_encoder("main aac 1", 0, audio_bitrate_kbps);
	OBSEncoderAutoRelease track6 =
		main_audio_encoder("main aac 6", active_scene_audio_mixer_index, audio_bitrate_kbps);
	ASSERT_TRUE(track1 && track6);
	obs_output_set_audio_encoder(main, track1, 0);
	obs_output_set_audio_encoder(main, track6, 1);

	// `shared` is the encoder expected in slot 0, or null where there is no main output and the
	// set has to make its own.
	const struct {
		obs_output_t *main;
		obs_encoder_t *shared;
	} cases[] = {{main, track6}, {nullptr, nullptr}};
	for (const auto &c : cases) {
		EncoderSet set;
		const size_t mark = HostLog::mark();
		ASSERT_TRUE(create_audio_encoders(set, obs_get_audio(), AudioTracks::first, c.main, true));
		ASSERT_EQ(set.audio_encoder_count, 1u);
		ASSERT_TRUE(set.audio_encoders[0]);
		EXPECT_EQ(obs_encoder_get_mixer_index(set.audio_encoders[0]), active_scene_audio_mixer_index);
		// track1 has the same bitrate but the wrong mix, so it must not be picked. In the null row
		// the slot is filled, hence unequal to null, and both sides are false.
		EXPECT_EQ(set.audio_encoders[0].Get() == c.shared, c.shared != nullptr);
		EXPECT_EQ(set.audio_shared[0], c.shared != nullptr);
		EXPECT_TRUE(HostLog::contains("Audio track 1 carries the active vertical scene's audio (host track 6)",
					      mark));
		EXPECT_EQ(HostLog::contains("Audio track 1 uses the main stream's encoder 'main aac 6'", mark),
			  c.shared != nullptr);
	}
}
