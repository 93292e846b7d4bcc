// The vertical canvas streamed end to end into nginx-rtmp and read back with
// ffprobe: codec, size, rate, GOP, bitrate, audio and the picture itself.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "obs-host.hpp"
#include "output/vertical-output.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "stream-fixture.hpp"

using nbtest::HostLog;

namespace {

class EndToEnd : public StreamFixture {};

} // namespace

TEST_F(EndToEnd, TheVerticalCanvasReachesTheServerAsConfigured)
{
	// Noise on the host's desktop-audio channel, so that the AAC encoder
	// has something to spend its bitrate on.
	nbtest::TempDir media("nimbrel-noise");
	int status = -1;
	nbtest::run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=d=10:c=pink:a=0.3", "-ac",
			     "2", "-ar", "48000", media.file("noise.wav")},
			    std::chrono::seconds(60), &status);
	ASSERT_EQ(status, 0);
	OBSDataAutoRelease noise_settings = obs_data_create();
	obs_data_set_bool(noise_settings, "is_local_file", true);
	obs_data_set_string(noise_settings, "local_file", media.file("noise.wav").c_str());
	obs_data_set_bool(noise_settings, "looping", true);
	OBSSourceAutoRelease noise = obs_source_create("ffmpeg_source", "Noise", noise_settings, nullptr);
	ASSERT_TRUE(noise);
	obs_set_output_source(1, noise);

	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	const size_t mark = HostLog::mark();
	const uint32_t bitrate = 2500;
	const double seconds = 7;
	{
		VerticalOutput output(canvas.get(), config_for(server.server_url(), "vertical", bitrate));
		ASSERT_TRUE(output.init());
		ASSERT_TRUE(output.start());
		// Long enough for three full GOPs. Measured in stream time, not in
		// bytes: a small machine that lags renders fewer, cheaper frames.
		ASSERT_TRUE(nbtest::wait_until(
			[&] {
				const auto so_far = server.recordings("vertical");
				return !so_far.empty() && nbtest::probe_media(so_far.back()).duration >= seconds;
			},
			std::chrono::seconds(120)))
			<< server.error_log();
		output.stop();
		ASSERT_TRUE(wait_inactive(output));
	}
	server.stop();
	obs_set_output_source(1, nullptr);
	const auto files = server.recordings("vertical");
	ASSERT_EQ(files.size(), 1u);
	const std::string &file = files[0];

	const nbtest::MediaInfo info = nbtest::probe_media(file);
	ASSERT_TRUE(info.ok);
	const nbtest::ProbedStream *video = info.first("video");
	const nbtest::ProbedStream *audio = info.first("audio");
	ASSERT_NE(video, nullptr);
	ASSERT_NE(audio, nullptr);
	EXPECT_EQ(video->codec_name, "h264");
	EXPECT_EQ(video->profile, "High");
	EXPECT_EQ(video->width, 1080);
	EXPECT_EQ(video->height, 1920);
	EXPECT_EQ(video->r_frame_rate, "30/1");
	// FLV carries milliseconds: the average rate is 30 within rounding.
	EXPECT_NEAR(video->frame_rate, 30.0, 0.6);
	EXPECT_FALSE(video->has_b_frames);
	EXPECT_EQ(audio->codec_name, "aac");

	const auto packets = nbtest::probe_packets(file);
	std::string why;
	EXPECT_TRUE(nbtest::timestamps_monotonic(packets, &why)) << why;
	double first = NAN, last = NAN;
	int64_t video_bytes = 0, audio_bytes = 0;
	double audio_first = NAN, audio_last = NAN;
	for (const auto &p : packets) {
		if (p.stream_index == audio->index) {
			if (std::isnan(audio_first))
				audio_first = p.dts;
			audio_last = p.dts;
			audio_bytes += p.size;
		}
		if (p.stream_index != video->index)
			continue;
		if (std::isnan(first))
			first = p.dts;
		last = p.dts;
		video_bytes += p.size;
		// Without B-frames every picture is shown in decoding order.
		EXPECT_DOUBLE_EQ(p.pts, p.dts);
	}
	const double duration = last - first;
	const double measured_kbps = video_bytes * 8 / duration / 1000;
	std::cout << "video bitrate: " << measured_kbps << " kbps of " << bitrate << " over " << duration << " s\n";
	ASSERT_GT(duration, 5.0);
	EXPECT_NEAR(measured_kbps, bitrate, bitrate * 0.2);
	std::cout << "audio: " << audio->sample_rate << " Hz, " << audio->channels << " channels, "
		  << audio_bytes * 8 / (audio_last - audio_first) / 1000 << " kbps measured, " << audio->bit_rate
		  << " bit/s declared\n";
	EXPECT_NEAR(audio_bytes * 8 / (audio_last - audio_first) / 1000, 160, 160 * 0.2);

	const auto keys = nbtest::keyframe_times(file);
	ASSERT_GE(keys.size(), 3u);
	for (size_t i = 1; i < keys.size(); i++)
		EXPECT_NEAR(keys[i] - keys[i - 1], 2.0, 0.05) << "keyframe " << i;

	// The host's x264 took every option: an access unit delimiter leads the
	// first access unit, beside its parameter sets.
	EXPECT_FALSE(HostLog::contains("x264 param:", mark)) << "an x264 option was refused";
	const std::vector<uint8_t> first_packet = nbtest::first_video_packet_bytes(file);
	std::vector<int> nal_types;
	for (size_t at = 0; at + 4 <= first_packet.size();) {
		const size_t length = (size_t(first_packet[at]) << 24) | (size_t(first_packet[at + 1]) << 16) |
				      (size_t(first_packet[at + 2]) << 8) | first_packet[at + 3];
		if (length == 0 || at + 4 + length > first_packet.size())
			break;
		nal_types.push_back(first_packet[at + 4] & 0x1f);
		at += 4 + length;
	}
	EXPECT_NE(std::find(nal_types.begin(), nal_types.end(), 9), nal_types.end());
	EXPECT_NE(std::find(nal_types.begin(), nal_types.end(), 5), nal_types.end());

	EXPECT_EQ(nbtest::decode_errors(file), "");
	// The OBS scene's colour covers the whole vertical frame.
	const nbtest::RgbFrame frame = nbtest::decode_frame_rgb(file, 15);
	ASSERT_EQ(frame.width, 1080);
	ASSERT_EQ(frame.height, 1920);
	const int want_r = picture_colour & 0xff, want_g = (picture_colour >> 8) & 0xff,
		  want_b = (picture_colour >> 16) & 0xff;
	auto pixel = [&](int x, int y) {
		return &frame.pixels[(static_cast<size_t>(y) * frame.width + x) * 3];
	};
	for (auto [x, y] : {std::pair{2, 2}, {1077, 2}, {2, 1917}, {1077, 1917}, {540, 960}}) {
		const uint8_t *rgb = pixel(x, y);
		EXPECT_NEAR(rgb[0], want_r, 12) << x << "," << y;
		EXPECT_NEAR(rgb[1], want_g, 12) << x << "," << y;
		EXPECT_NEAR(rgb[2], want_b, 12) << x << "," << y;
	}
}

namespace {

// Active audio encoders of the host on `mixer`.
std::vector<obs_encoder_t *> running_audio_encoders(size_t mixer)
{
	struct Found {
		size_t mixer;
		std::vector<obs_encoder_t *> encoders;
	} found{mixer, {}};
	obs_enum_encoders(
		[](void *param, obs_encoder_t *encoder) {
			auto *f = static_cast<Found *>(param);
			if (obs_encoder_get_type(encoder) == OBS_ENCODER_AUDIO && obs_encoder_active(encoder) &&
			    obs_encoder_get_mixer_index(encoder) == f->mixer)
				f->encoders.push_back(encoder);
			return true;
		},
		&found);
	return found.encoders;
}

size_t recorded_bytes(nbtest::RtmpServer &server, const std::string &key)
{
	const auto files = server.recordings(key);
	return files.empty() ? 0 : nbtest::read_file(files.back()).size();
}

} // namespace

// A main stream that already encodes track 1 as the vertical stream would
// lends it its encoder: one AAC encoder runs for that mix, and it keeps
// running for the vertical stream after the main one has stopped.
TEST_F(EndToEnd, TrackOneSharesTheMainStreamsEncoderAndOutlivesTheMainStream)
{
	nbtest::TempDir media("nimbrel-noise");
	int status = -1;
	nbtest::run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=d=10:c=pink:a=0.3", "-ac",
			     "2", "-ar", "48000", media.file("noise.wav")},
			    std::chrono::seconds(60), &status);
	ASSERT_EQ(status, 0);
	OBSDataAutoRelease noise_settings = obs_data_create();
	obs_data_set_bool(noise_settings, "is_local_file", true);
	obs_data_set_string(noise_settings, "local_file", media.file("noise.wav").c_str());
	obs_data_set_bool(noise_settings, "looping", true);
	OBSSourceAutoRelease noise = obs_source_create("ffmpeg_source", "Noise", noise_settings, nullptr);
	ASSERT_TRUE(noise);
	obs_set_output_source(1, noise);

	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());

	// The main stream: a small x264 of the host's mix and ffmpeg_aac on track 1
	// at the vertical stream's bitrate, through an output of the module's type.
	OBSDataAutoRelease video_settings = obs_data_create();
	obs_data_set_int(video_settings, "bitrate", 600);
	obs_data_set_string(video_settings, "rate_control", "CBR");
	obs_data_set_int(video_settings, "keyint_sec", 2);
	obs_data_set_string(video_settings, "preset", "ultrafast");
	OBSEncoderAutoRelease main_video = obs_video_encoder_create("obs_x264", "main video", video_settings, nullptr);
	ASSERT_TRUE(main_video);
	obs_encoder_set_scaled_size(main_video, 320, 180);
	obs_encoder_set_video(main_video, obs_get_video());
	OBSDataAutoRelease audio_settings = obs_data_create();
	obs_data_set_int(audio_settings, "bitrate", audio_bitrate_kbps);
	OBSEncoderAutoRelease main_audio =
		obs_audio_encoder_create("ffmpeg_aac", "main aac", audio_settings, 0, nullptr);
	ASSERT_TRUE(main_audio);
	obs_encoder_set_audio(main_audio, obs_get_audio());
	OBSDataAutoRelease output_settings = obs_data_create();
	obs_data_set_string(output_settings, "server", server.server_url().c_str());
	obs_data_set_string(output_settings, "key", "main");
	OBSOutputAutoRelease main =
		obs_output_create(vertical_mux_output_id, "main stand-in", output_settings, nullptr);
	ASSERT_TRUE(main);
	obs_output_set_video_encoder(main, main_video);
	obs_output_set_audio_encoder(main, main_audio, 0);
	ASSERT_TRUE(obs_output_start(main));
	ASSERT_TRUE(server.wait_for_publish("main", std::chrono::seconds(60))) << server.error_log();

	// A small canvas: what is looked at here is the audio, and a small
	// machine keeps up with it.
	canvas->shutdown();
	CanvasConfig small;
	small.width = 360;
	small.height = 640;
	canvas = std::make_unique<VerticalCanvas>(small);
	ASSERT_TRUE(canvas->init());
	ASSERT_TRUE(canvas->assign_scene_source("Scene 1", "Picture"));

	const size_t mark = HostLog::mark();
	{
		VerticalOutput output(canvas.get(), config_for(server.server_url(), "vertical", 1000));
		output.set_main_output_lookup([&] { return OBSOutputAutoRelease(obs_output_get_ref(main)); });
		ASSERT_TRUE(output.init());
		ASSERT_TRUE(output.start());
		EXPECT_TRUE(HostLog::contains("Audio track 1 uses the main stream's encoder 'main aac'", mark));
		EXPECT_EQ(running_audio_encoders(0), std::vector<obs_encoder_t *>{main_audio.Get()});
		for (size_t mixer = 1; mixer < audio_track_count; mixer++)
			EXPECT_EQ(running_audio_encoders(mixer).size(), 1u) << "mix " << mixer + 1;
		ASSERT_TRUE(server.wait_for_recording("vertical", 150000, std::chrono::seconds(90)))
			<< server.error_log();

		// The main stream ends; its encoder goes on for the vertical one.
		obs_output_stop(main);
		ASSERT_TRUE(nbtest::wait_until([&] { return !obs_output_active(main); }, std::chrono::seconds(30)));
		EXPECT_TRUE(output.active());
		EXPECT_TRUE(obs_encoder_active(main_audio));
		ASSERT_TRUE(server.wait_for_recording("vertical", recorded_bytes(server, "vertical") + 150000,
						      std::chrono::seconds(90)));
		output.stop();
		ASSERT_TRUE(wait_inactive(output));
	}
	EXPECT_FALSE(obs_encoder_active(main_audio));
	obs_set_output_source(1, nullptr);
	server.stop();

	const auto files = server.recordings("vertical");
	ASSERT_EQ(files.size(), 1u);
	const nbtest::MediaInfo info = nbtest::probe_media(files[0]);
	const nbtest::ProbedStream *video = info.first("video");
	const nbtest::ProbedStream *audio = info.first("audio");
	ASSERT_NE(video, nullptr);
	ASSERT_NE(audio, nullptr);
	EXPECT_EQ(audio->codec_name, "aac");
	EXPECT_EQ(nbtest::decode_errors(files[0]), "");
	// Audio all the way: its packets span the video's, with no gap where the main stream ended.
	double video_first = NAN, video_last = NAN, audio_first = NAN, audio_last = NAN, longest_gap = 0;
	for (const auto &p : nbtest::probe_packets(files[0])) {
		if (p.stream_index == audio->index) {
			if (!std::isnan(audio_last))
				longest_gap = std::max(longest_gap, p.dts - audio_last);
			if (std::isnan(audio_first))
				audio_first = p.dts;
			audio_last = p.dts;
		} else if (p.stream_index == video->index) {
			if (std::isnan(video_first))
				video_first = p.dts;
			video_last = p.dts;
		}
	}
	EXPECT_NEAR(audio_last - audio_first, video_last - video_first, 0.5);
	EXPECT_LT(longest_gap, 0.2);
}
