// What the vertical mux output reports when it cannot stream, and what it
// holds while the encoders' headers are not ready.

#include <climits>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <obs-module.h>

#include "mux-rig.hpp"
#include "mux/mux-output.hpp"
#include "obs-host.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"

using namespace nbtest;
using namespace std::chrono_literals;

namespace {

// A stat failure of whatever kind counts as absent, so an unreadable path looks the same as a
// missing one; a folder counts as present.
bool exists(const std::string &path)
{
	struct stat st{};
	return stat(path.c_str(), &st) == 0;
}

} // namespace

TEST(MuxFailures, NoListenerStopsOnceWithConnectionRefused)
{
	// No server is started on this port, so the connection is refused at once instead of running
	// into a timeout.
	int port = free_tcp_port();
	MuxRigOptions options;
	options.server = "rtmp://127.0.0.1:" + std::to_string(port) + "/live";
	options.key = "k";
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready());
	// Taken before start, so that the lines of this attempt fall after the mark and those of
	// earlier tests do not satisfy the checks.
	size_t mark = HostLog::mark();
	ASSERT_TRUE(rig.start()) << "the connection is made on the first packets, after start";
	ASSERT_TRUE(rig.wait_stop_signal(15s));
	EXPECT_EQ(rig.stop_code(), OBS_OUTPUT_CONNECT_FAILED);
	EXPECT_EQ(rig.last_error(), "Connection refused — check the server URL and that the server is running");
	EXPECT_TRUE(
		HostLog::contains("[nimbrel-obs-vertical] avio_open2 failed: Connection refused (code -111)", mark));
	EXPECT_TRUE(HostLog::contains("[nimbrel-obs-vertical] connect failed: refused (Connection refused, code=-111)",
				      mark));
	EXPECT_TRUE(HostLog::contains("[nimbrel-obs-vertical] open_muxer fatal — stopping output", mark));
	// The stop signal and the end of the active state are separate events, so the second is polled
	// for instead of being read straight after the first.
	EXPECT_TRUE(wait_until([&] { return !rig.active(); }, 5s));
	EXPECT_FALSE(HostLog::contains("entering reconnect mode", mark));
	// The host's own stop afterwards adds nothing: one signal, with the real code.
	obs_output_stop(rig.output());
	// Passing takes the full 500 ms here, since the absence of a second signal can only be shown
	// by waiting for one.
	EXPECT_FALSE(wait_until([&] { return rig.stop_signals() > 1; }, 500ms));
	EXPECT_EQ(rig.stop_signals(), 1);
}

TEST(MuxFailures, StartRefusesAnIncompleteDestination)
{
	struct Case {
		const char *server;
		const char *key;
	};
	// Blank text counts as missing: a key of a space and a tab, or a server of two spaces, must be
	// refused just as the empty strings are.
	const Case cases[] = {{"rtmp://127.0.0.1/live", ""}, {"rtmp://127.0.0.1/live", " \t"}, {"  ", "k"}, {"", ""}};
	for (const auto &c : cases) {
		MuxRigOptions options;
		options.server = c.server;
		options.key = c.key;
		MuxRig rig(options);
		ASSERT_TRUE(rig.ready());
		// The refusal comes from start itself, with no stop signal to wait for, unlike a
		// connection that fails after start has succeeded.
		EXPECT_FALSE(rig.start()) << c.server << "|" << c.key;
		EXPECT_EQ(rig.last_error(), "Missing RTMP server/key");
		EXPECT_FALSE(rig.active());
	}
}

TEST(MuxFailures, OnlyStreamingProtocolsAreOpened)
{
	TempDir dir;
	// A file URL, a bare path, raw TCP and a pipe: the first two point into the temporary folder,
	// which has to live until the check after the loop.
	const std::string targets[] = {"file:" + dir.path(), dir.path(),
				       "tcp://127.0.0.1:" + std::to_string(free_tcp_port()), "pipe:"};
	for (const auto &server : targets) {
		MuxRigOptions options;
		options.server = server;
		// If server and key were joined into a path and opened, this would be the file's name,
		// which is why the last check looks for it.
		options.key = "victim.flv";
		MuxRig rig(options);
		ASSERT_TRUE(rig.ready());
		// Start accepts these because both fields are filled in; the unsupported protocol shows
		// only later, through the stop signal and its code.
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(rig.wait_stop_signal(15s)) << server;
		EXPECT_EQ(rig.stop_code(), OBS_OUTPUT_BAD_PATH) << server;
		EXPECT_EQ(rig.last_error(), "Unsupported destination — use an rtmp://, rtmps:// or srt:// server URL")
			<< server;
	}
	EXPECT_FALSE(exists(dir.file("victim.flv"))) << "nothing was written locally";
}

TEST(MuxFailures, NullPacketSignalsEncodeError)
{
	RtmpServer server;
	ASSERT_TRUE(server.start());
	MuxRigOptions options;
	options.server = server.server_url();
	options.key = "nullpacket";
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready());
	ASSERT_TRUE(rig.start());
	// Waiting for the publish puts the null packet on a live connection, so the stop that follows
	// comes from the packet and not from a failed connect.
	ASSERT_TRUE(server.wait_for_publish("nullpacket", 15s));
	// libobs reports an encoder failure to an output as a null packet; the test makes that call
	// itself, with the output's own instance data.
	vertical_mux_output_info().encoded_packet(obs_obj_get_data(rig.output()), nullptr);
	ASSERT_TRUE(rig.wait_stop_signal(5s));
	EXPECT_EQ(rig.stop_code(), OBS_OUTPUT_ENCODE_ERROR);
	EXPECT_TRUE(wait_until([&] { return !rig.active(); }, 5s));
}

TEST(MuxFailures, PacketsWaitForTheEncodersHeaders)
{
	RtmpServer server;
	ASSERT_TRUE(server.start());
	MuxRigOptions options;
	options.server = server.server_url();
	options.key = "late";
	options.audio_encoder_id = "nb_test_late_aac";
	options.audio_ready_after = 20;
	// The gap between tracks 0 and 2 is deliberate: the log must report two audio streams, the
	// number of tracks chosen, not three from the highest index.
	options.audio_tracks = {0, 2};
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready());
	size_t mark = HostLog::mark();
	ASSERT_TRUE(rig.start());
	// Once this returns, the opening line is in the log, so the copy of the lines taken below
	// contains it and the loop is sure to find it.
	ASSERT_TRUE(HostLog::wait_for("mux opened:", mark, 15000));
	// Each attempt before the headers were ready warned for each track and built nothing.
	size_t opened = 0;
	auto lines = HostLog::lines_since(mark);
	size_t warnings_before_open = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		if (lines[i].find("mux opened:") != std::string::npos) {
			opened = i;
			break;
		}
		// Only track 0 is counted, and the loop ends at the opening line, so later warnings would
		// not add to the number.
		if (lines[i].find("track 0 extradata not ready, skipping") != std::string::npos)
			warnings_before_open++;
	}
	// The exact count depends on how many attempts fit in before the headers are ready, so only
	// the first one is required.
	EXPECT_GE(warnings_before_open, 1u);
	EXPECT_NE(lines[opened].find("audio_streams=2"), std::string::npos) << lines[opened];
	// The held keyframe goes first: the gate never had to drop a picture.
	ASSERT_TRUE(HostLog::wait_for("first TS keyframe written", mark, 5000));
	// Checked after the first keyframe is written, when a dropped picture would already have left
	// its line in the log.
	EXPECT_FALSE(HostLog::contains("dropping pre-keyframe video packet", mark));
	ASSERT_TRUE(rig.wait_frames(30, 15s));
	EXPECT_LT(rig.stop(), 1000ms);
}

TEST(MuxFailures, SettingsDefaultsAndRepeatedStops)
{
	// No rig exists yet at this point, and the lookups by id below need the output type to be
	// registered first.
	register_mux_output_once();
	obs_data_t *defaults = obs_output_defaults(vertical_mux_output_id);
	EXPECT_STREQ(obs_data_get_default_string(defaults, "server"), "");
	EXPECT_STREQ(obs_data_get_default_string(defaults, "key"), "");
	obs_data_release(defaults);
	obs_properties_t *props = obs_get_output_properties(vertical_mux_output_id);
	ASSERT_NE(obs_properties_get(props, "server"), nullptr);
	obs_property_t *key = obs_properties_get(props, "key");
	ASSERT_NE(key, nullptr);
	EXPECT_EQ(obs_property_text_type(key), OBS_TEXT_PASSWORD);
	EXPECT_STREQ(obs_property_description(key), "Stream Key");
	obs_properties_destroy(props);
	EXPECT_STREQ(obs_output_get_display_name(vertical_mux_output_id), "Vertical RTMP Mux (multitrack v2)");

	RtmpServer server;
	ASSERT_TRUE(server.start());
	MuxRigOptions options;
	options.server = server.server_url();
	options.key = "fps";
	options.set_fps = false; // no frame rate in the settings: 30/1 stays
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready());
	// A frame rate of 0 or less leaves the current one.
	obs_data_t *update = obs_data_create();
	// Server and key repeat their current values, so the frame rate is the only thing this update
	// tries to change.
	obs_data_set_string(update, "server", options.server.c_str());
	obs_data_set_string(update, "key", "fps");
	obs_data_set_int(update, "fps_num", -5);
	obs_data_set_int(update, "fps_den", 0);
	obs_output_update(rig.output(), update);
	obs_data_release(update);
	// Both runs use the same output, which shows that a stop leaves it fit to start again; a new
	// mark for each run keeps the first run's lines from satisfying the second.
	for (int run = 0; run < 2; run++) {
		size_t mark = HostLog::mark();
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(HostLog::wait_for("fps=30/1", mark, 15000));
		ASSERT_TRUE(HostLog::wait_for("first TS keyframe written", mark, 5000)) << "run " << run;
		EXPECT_LT(rig.stop(), 1000ms);
		// A second stop finds nothing to do.
		obs_output_stop(rig.output());
		EXPECT_FALSE(rig.active());
	}
	// Both runs publish under the same key, so the last argument asks for two publishes and not
	// just one.
	EXPECT_TRUE(server.wait_for_publish("fps", 5s, 2)) << "each start makes a new connection";
}
