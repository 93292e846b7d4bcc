// Several destinations from one encode, in a real libobs with the runtime
// and its remote control: two into nginx-rtmp under keys of their own and
// one to a peer that takes the connection and never answers. The healthy
// two receive the canvas, a stop of one leaves the other live, the dead one
// says why, and the requests that name a destination refuse a bad one.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "control/control-center.hpp"
#include "media-probe.hpp"
#include "message-box-watcher.hpp"
#include "mux/mux-output.hpp"
#include "obs-host.hpp"
#include "output/vertical-output.hpp"
#include "plugin/control-wiring.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "rtmp-server.hpp"
#include "runtime-fixture.hpp"
#include "silent-peer.hpp"

using namespace std::chrono_literals;
using nbtest::HostLog;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

class Destinations : public RuntimeFixture {
protected:
	static void SetUpTestSuite() { register_vertical_mux_output(); }

	void TearDown() override
	{
		end_remote_control(runtime);
		destroy_runtime(runtime);
		RuntimeFixture::TearDown();
	}

	OBSDataAutoRelease ask(const std::string &request, const std::string &json = "")
	{
		OBSDataAutoRelease data = json.empty() ? nullptr : obs_data_create_from_json(json.c_str());
		const std::string reply = runtime.control_center->handle_request(request, data);
		OBSDataAutoRelease parsed = obs_data_create_from_json(reply.c_str());
		EXPECT_NE(parsed.Get(), nullptr) << reply;
		return parsed;
	}
	// GetStatus's entry for destination `name` (null when it has none).
	OBSDataAutoRelease status_of(const std::string &name)
	{
		OBSDataAutoRelease status = ask("GetStatus");
		OBSDataArrayAutoRelease list = obs_data_get_array(status, "destinations");
		for (size_t i = 0; i < obs_data_array_count(list); i++) {
			OBSDataAutoRelease item = obs_data_array_item(list, i);
			if (name == obs_data_get_string(item, "name"))
				return item;
		}
		return nullptr;
	}
	std::string state_of(const std::string &name)
	{
		OBSDataAutoRelease item = status_of(name);
		return item ? obs_data_get_string(item, "state") : "";
	}

	nbtest::RtmpServer server;
	nbtest::SilentTcpListener silent;
};

} // namespace

TEST_F(Destinations, TwoHealthyOnesGetTheOneEncodeADeadOneSaysWhyAndEachStopsAlone)
{
	nbtest::MessageBoxWatcher watcher;
	ASSERT_TRUE(server.start());
	ASSERT_TRUE(silent.listening());
	const std::string dead = "rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live";
	use_profile("[VerticalCanvas]\ncanvaswidth=360\ncanvasheight=640\nvideobitrate=800\nencoderpreset=ultrafast\n"
		    "autostartwithmain=false\ndestname=Shorts\nrtmpurl=" +
		    server.server_url() + "\nstreamkey=dest-a\naudiotracks=1\ndestcount=3\ndest2_name=Reels\n" +
		    "dest2_server=" + server.server_url() + "\ndest2_streamkey=dest-b\ndest2_audio=all\n" +
		    "dest3_name=Nowhere\ndest3_server=" + dead + "\ndest3_streamkey=dead-key\n");
	ASSERT_TRUE(create_runtime_from_current_profile(runtime));
	ASSERT_EQ(runtime.destination_outputs.size(), 3u);
	start_remote_control(runtime);
	ASSERT_TRUE(runtime.control_center);

	// The list: servers masked as GetStatus shows them, no key.
	{
		OBSDataAutoRelease list = ask("GetDestinations");
		const std::string json = obs_data_get_json(list);
		for (const char *secret : {"dest-a", "dest-b", "dead-key"})
			EXPECT_EQ(json.find(secret), std::string::npos) << json;
		OBSDataArrayAutoRelease items = obs_data_get_array(list, "destinations");
		ASSERT_EQ(obs_data_array_count(items), 3u);
		const char *names[] = {"Shorts", "Reels", "Nowhere"};
		const char *audio[] = {"one", "all", "one"};
		for (size_t i = 0; i < 3; i++) {
			OBSDataAutoRelease item = obs_data_array_item(items, i);
			EXPECT_STREQ(obs_data_get_string(item, "name"), names[i]);
			EXPECT_STREQ(obs_data_get_string(item, "audio"), audio[i]);
			EXPECT_TRUE(obs_data_get_bool(item, "hasStreamKey"));
			EXPECT_TRUE(obs_data_get_bool(item, "enabled"));
			EXPECT_STREQ(obs_data_get_string(item, "state"), "stopped");
		}
	}

	// A destination no one has: refused, nothing starts.
	{
		OBSDataAutoRelease refused = ask("StartStream", R"({"destination": "Elsewhere"})");
		EXPECT_STREQ(obs_data_get_string(refused, "error"), "No destination named 'Elsewhere'");
		EXPECT_EQ(live_destinations(runtime).size(), 0u);
	}

	// Every enabled one from one encode: the first start makes the encoders,
	// the other two join them.
	const size_t mark = HostLog::mark();
	OBSDataAutoRelease started = ask("StartStream");
	EXPECT_TRUE(obs_data_get_bool(started, "started")) << obs_data_get_json(started);
	ASSERT_TRUE(server.wait_for_publish("dest-a", 90s)) << server.error_log();
	ASSERT_TRUE(server.wait_for_publish("dest-b", 90s)) << server.error_log();
	ASSERT_TRUE(silent.wait_for_connection(90s));
	EXPECT_EQ(HostLog::count(tag + "Vertical output joins the encoders in use", mark), 2u);
	ASSERT_TRUE(
		nbtest::pump_until([&] { return state_of("Shorts") == "live" && state_of("Reels") == "live"; }, 120s));

	// The dead one ends with its problem; the other two are not held up.
	ASSERT_TRUE(nbtest::pump_until([&] { return state_of("Nowhere") == "error"; }, 120s));
	{
		OBSDataAutoRelease nowhere = status_of("Nowhere");
		EXPECT_STRNE(obs_data_get_string(nowhere, "problem"), "");
	}
	EXPECT_EQ(state_of("Shorts"), "live");
	EXPECT_EQ(state_of("Reels"), "live");

	// One stopped by name; the other goes on and its file keeps growing.
	OBSDataAutoRelease stopped = ask("StopStream", R"({"destination": "Reels"})");
	EXPECT_STREQ(obs_data_get_string(stopped, "destinationName"), "Reels");
	ASSERT_TRUE(server.wait_for_publishers_gone("dest-b", 90s));
	ASSERT_TRUE(nbtest::pump_until([&] { return state_of("Reels") == "stopped"; }, 120s));
	EXPECT_EQ(state_of("Shorts"), "live");
	const auto a_files = server.recordings("dest-a");
	ASSERT_EQ(a_files.size(), 1u);
	const size_t a_size = nbtest::read_file(a_files[0]).size();
	ASSERT_TRUE(server.wait_for_recording("dest-a", a_size + 20000, 120s));
	EXPECT_EQ(state_of("Shorts"), "live");

	ASSERT_TRUE(nbtest::pump_until(
		[&] {
			OBSDataAutoRelease item = status_of("Shorts");
			return item && obs_data_get_int(item, "kbps") > 0 && obs_data_get_int(item, "totalBytes") > 0;
		},
		120s));

	ask("StopStream");
	ASSERT_TRUE(server.wait_for_publishers_gone("dest-a", 90s));
	ASSERT_TRUE(nbtest::pump_until([&] { return live_destinations(runtime).empty(); }, 120s));

	// Each connection muxed the tracks its destination asked for: one for
	// Shorts, six for Reels (the dead one never opened its muxer).
	EXPECT_EQ(HostLog::count("audio_streams=1 fps=", mark), 1u);
	EXPECT_EQ(HostLog::count("audio_streams=6 fps=", mark), 1u);

	// What arrived at the server: the canvas, for each healthy destination.
	const auto b_files = server.recordings("dest-b");
	ASSERT_EQ(b_files.size(), 1u);
	for (const std::string &file : {a_files[0], b_files[0]}) {
		SCOPED_TRACE(file);
		const nbtest::MediaInfo info = nbtest::probe_media(file);
		ASSERT_TRUE(info.ok);
		const nbtest::ProbedStream *video = info.first("video");
		ASSERT_NE(video, nullptr);
		EXPECT_EQ(video->codec_name, "h264");
		EXPECT_EQ(video->width, 360);
		EXPECT_EQ(video->height, 640);
		EXPECT_GT(info.duration, 0);
		EXPECT_GE(info.count("audio"), 1u);
	}
	ASSERT_TRUE(nbtest::drain_posted_events());
}

TEST_F(Destinations, ABitrateOfItsOwnGetsAVideoEncoderOfItsOwnOnTheSameMixAndSharesTheAudio)
{
	ASSERT_TRUE(server.start());
	use_profile("[VerticalCanvas]\ncanvaswidth=360\ncanvasheight=640\nvideobitrate=800\nencoderpreset=ultrafast\n"
		    "autostartwithmain=false\ndestname=Profile\nrtmpurl=" +
		    server.server_url() + "\nstreamkey=at-profile\naudiotracks=1\ndestcount=3\ndest2_name=Own\n" +
		    "dest2_server=" + server.server_url() + "\ndest2_streamkey=own-rate\ndest2_videobitrate=300\n" +
		    "dest3_name=Also\ndest3_server=" + server.server_url() + "\ndest3_streamkey=own-too\n" +
		    "dest3_videobitrate=300\n");
	ASSERT_TRUE(create_runtime_from_current_profile(runtime));
	start_remote_control(runtime);
	const size_t mark = HostLog::mark();
	ask("StartStream");
	for (const char *key : {"at-profile", "own-rate", "own-too"})
		ASSERT_TRUE(server.wait_for_publish(key, 90s)) << key << server.error_log();

	// Two video encoders on the one mix, one per bitrate: the third joins the
	// second's; the one audio track is encoded once for all three.
	EXPECT_EQ(HostLog::count(tag + "Vertical output joins the encoders in use", mark), 1u);
	std::vector<OBSOutputAutoRelease> outputs;
	for (size_t i = 0; i < 3; i++) {
		outputs.push_back(runtime.output_at(i)->host_output());
		ASSERT_TRUE(outputs.back());
	}
	auto bitrate_of = [](obs_output_t *output) {
		OBSDataAutoRelease settings = obs_encoder_get_settings(obs_output_get_video_encoder(output));
		return obs_data_get_int(settings, "bitrate");
	};
	EXPECT_EQ(bitrate_of(outputs[0]), 800);
	EXPECT_EQ(bitrate_of(outputs[1]), 300);
	EXPECT_EQ(bitrate_of(outputs[2]), 300);
	EXPECT_NE(obs_output_get_video_encoder(outputs[0]), obs_output_get_video_encoder(outputs[1]));
	EXPECT_EQ(obs_output_get_video_encoder(outputs[1]), obs_output_get_video_encoder(outputs[2]));
	EXPECT_EQ(obs_encoder_video(obs_output_get_video_encoder(outputs[0])),
		  obs_encoder_video(obs_output_get_video_encoder(outputs[1])));
	EXPECT_EQ(obs_output_get_audio_encoder(outputs[0], 0), obs_output_get_audio_encoder(outputs[1], 0));
	EXPECT_EQ(obs_output_get_audio_encoder(outputs[0], 0), obs_output_get_audio_encoder(outputs[2], 0));
	outputs.clear();

	// Before the stop: what each healthy server recorded shows the canvas.
	for (const char *key : {"at-profile", "own-rate", "own-too"})
		ASSERT_TRUE(nbtest::wait_until(
			[&] {
				const auto files = server.recordings(key);
				const nbtest::MediaInfo info = files.empty() ? nbtest::MediaInfo()
									     : nbtest::probe_media(files.back());
				return info.ok && info.first("video") && info.first("video")->width == 360;
			},
			120s))
			<< key;

	ask("StopStream");
	for (const char *key : {"at-profile", "own-rate", "own-too"})
		ASSERT_TRUE(server.wait_for_publishers_gone(key, 90s)) << key;
	ASSERT_TRUE(nbtest::pump_until([&] { return live_destinations(runtime).empty(); }, 120s));
	for (const char *key : {"at-profile", "own-rate"}) {
		const auto files = server.recordings(key);
		ASSERT_EQ(files.size(), 1u) << key;
		const nbtest::MediaInfo info = nbtest::probe_media(files[0]);
		ASSERT_TRUE(info.ok) << key;
		ASSERT_NE(info.first("video"), nullptr) << key;
		EXPECT_EQ(info.first("video")->width, 360) << key;
	}
	ASSERT_TRUE(nbtest::drain_posted_events());
}
