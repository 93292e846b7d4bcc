// The output controller against the real host: the encoder fallback as this
// machine reports it, start and stop in every state, settings taking effect
// at the next start, and the error box of a stream that fails.

#include <atomic>
#include <cstdio>
#include <regex>

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <util/platform.h>

#include "log-order.hpp"
#include "message-box-watcher.hpp"
#include "obs-host.hpp"
#include "output/encoder-candidates.hpp"
#include "output/vertical-output.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "stream-fixture.hpp"

using nbtest::HostLog;
using nbtest::logged_in_order;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// How far the host's audio clock is behind the wall clock: libobs starts a new
// output's audio encoders at its video encoder's first frame, so a stream
// started while the audio runs seconds behind sends nothing until the audio
// has caught up with that frame.
class HostAudioClock {
public:
	HostAudioClock() { obs_add_raw_audio_callback(0, nullptr, on_audio, this); }
	~HostAudioClock() { obs_remove_raw_audio_callback(0, on_audio, this); }
	HostAudioClock(const HostAudioClock &) = delete;
	HostAudioClock &operator=(const HostAudioClock &) = delete;

	double lag_ms() const
	{
		const uint64_t last = last_ts.load();
		return last ? (os_gettime_ns() - last) / 1e6 : -1.0;
	}

private:
	static void on_audio(void *param, size_t, struct audio_data *data)
	{
		static_cast<HostAudioClock *>(param)->last_ts.store(data->timestamp);
	}
	std::atomic<uint64_t> last_ts{0};
};

OutputConfig with_encoder(OutputConfig config, const char *id)
{
	config.preferred_encoder = id;
	return config;
}

std::string host_clocks(const HostAudioClock &audio)
{
	char text[160];
	snprintf(text, sizeof(text), "host audio %.0f ms behind the clock, average frame time %.1f ms, lagged %u of %u",
		 audio.lag_ms(), obs_get_average_frame_time_ns() / 1e6, obs_get_lagged_frames(),
		 obs_get_total_frames());
	return text;
}

class Controller : public StreamFixture {
protected:
	// The controller does not need a full-size picture (the end-to-end test
	// streams one): a small mix, like the host's 10 fps here, keeps the
	// renderer inside its frame time under ThreadSanitizer on a busy
	// machine. A renderer that lags holds the video mixes' lock, which the
	// host's audio thread takes at every tick, almost always, and the audio
	// falls further behind the clock with every lagged frame (see
	// HostAudioClock).
	Controller()
	{
		canvas_config.width = 360;
		canvas_config.height = 640;
	}

	static void SetUpTestSuite()
	{
		StreamFixture::SetUpTestSuite();
		server = new nbtest::RtmpServer();
		ASSERT_TRUE(server->start());
	}
	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
	}
	static nbtest::RtmpServer *server;
	HostAudioClock audio;
};

nbtest::RtmpServer *Controller::server = nullptr;

} // namespace

TEST_F(Controller, FallsBackToX264AndStopsByName)
{
	VerticalOutput output(canvas.get(), config_for(server->server_url(), "fallback-key-never-logged"));
	ASSERT_TRUE(output.init());

	size_t mark = HostLog::mark();
	ASSERT_TRUE(output.start());
	EXPECT_TRUE(output.active());
	ASSERT_TRUE(server->wait_for_publish("fallback-key-never-logged", std::chrono::seconds(90)));

	// Every hardware H.264 encoder the host registers is tried in order and
	// fails, at creation or at the start of the output, before obs_x264
	// starts.
	const std::vector<std::string> candidates = encoder_candidates(registered_encoders(), "auto");
	ASSERT_FALSE(candidates.empty());
	ASSERT_EQ(candidates.back(), "obs_x264");
	const std::vector<std::string> hardware_ids(candidates.begin(), candidates.end() - 1);
	const auto lines = HostLog::lines_since(mark);
	std::vector<std::string> tried, outcomes;
	const std::regex trying(".*\\[nimbrel-obs-vertical\\] Trying vertical output encoder: (.*)");
	const std::regex created_not(".*\\[nimbrel-obs-vertical\\] Failed to create video encoder candidate: (.*)");
	const std::regex start_not(".*\\[nimbrel-obs-vertical\\] Encoder (\\S+) failed to start output: (.*)");
	const std::regex started(".*\\[nimbrel-obs-vertical\\] Vertical output started with encoder: (.*)");
	for (const auto &line : lines) {
		std::smatch m;
		if (std::regex_match(line, m, trying))
			tried.push_back(m[1]);
		else if (std::regex_match(line, m, created_not))
			outcomes.push_back("not created: " + m[1].str());
		else if (std::regex_match(line, m, start_not))
			outcomes.push_back("not started: " + m[1].str() + " (" + m[2].str() + ")");
		else if (std::regex_match(line, m, started))
			outcomes.push_back("started: " + m[1].str());
	}
	std::vector<std::string> expected_tried = hardware_ids;
	expected_tried.push_back("obs_x264");
	EXPECT_EQ(tried, expected_tried);
	ASSERT_EQ(outcomes.size(), candidates.size());
	for (size_t i = 0; i < hardware_ids.size(); i++) {
		EXPECT_TRUE(outcomes[i] == "not created: " + hardware_ids[i] ||
			    outcomes[i].rfind("not started: " + hardware_ids[i] + " (", 0) == 0)
			<< outcomes[i];
		std::cout << "fallback on this host: " << outcomes[i] << "\n";
	}
	EXPECT_EQ(outcomes.back(), "started: obs_x264");
	EXPECT_EQ(HostLog::count(tag + "Vertical stream encodes with x264 (obs_x264)", mark), 1u);
	EXPECT_EQ(HostLog::count(tag + "Vertical stream falls back to software encoding", mark), 1u);
	EXPECT_TRUE(logged_in_order({tag + "Created 6 audio encoders for output tracks 0..5",
				     tag + "Output created with 6 attached audio tracks",
				     tag + "pre-start: encoder=obs_x264", tag + "video_output: width=360 height=640",
				     tag + "Vertical output starting: " + server->server_url(),
				     tag + "Vertical output started with encoder: obs_x264"},
				    mark));

	// Starting again only warns.
	mark = HostLog::mark();
	EXPECT_TRUE(output.start());
	EXPECT_TRUE(HostLog::contains(tag + "VerticalOutput::start — already active (obs_x264)", mark));
	EXPECT_FALSE(HostLog::contains("Trying vertical output encoder", mark));

	mark = HostLog::mark();
	output.stop();
	EXPECT_TRUE(HostLog::contains(tag + "Vertical output stop requested (obs_x264)", mark));
	ASSERT_TRUE(wait_inactive(output));
	mark = HostLog::mark();
	output.stop();
	EXPECT_TRUE(HostLog::contains(tag + "VerticalOutput::stop — not active, nothing to do", mark));
	EXPECT_FALSE(HostLog::contains("fallback-key-never-logged", 0));

	// Once the host has ended the output, the UI thread lets go of its
	// encoders and of the canvas's mix, which goes idle.
	EXPECT_EQ(canvas->video_users(), 1u);
	mark = HostLog::mark();
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			QCoreApplication::sendPostedEvents();
			return canvas->video_users() == 0;
		},
		std::chrono::seconds(30)));
	EXPECT_TRUE(logged_in_order({tag + "Vertical output ended — releasing its encoders",
				     tag + "Vertical video mix idle: nothing uses it"},
				    mark));
	EXPECT_EQ(canvas->video(), nullptr);
	mark = HostLog::mark();
	output.stop();
	EXPECT_FALSE(HostLog::contains(tag, mark));
	// And a new start brings the mix back.
	ASSERT_TRUE(output.start());
	EXPECT_NE(canvas->video(), nullptr);
	output.stop();
	ASSERT_TRUE(wait_inactive(output));
}

TEST_F(Controller, RefusesToStartWhenNotReady)
{
	// Not initialised; a second init only warns.
	VerticalOutput output(canvas.get(), config_for(server->server_url(), "k"));
	size_t mark = HostLog::mark();
	EXPECT_FALSE(output.start());
	EXPECT_TRUE(HostLog::contains(tag + "VerticalOutput::start — not initialised", mark));
	output.stop();
	EXPECT_FALSE(output.active());
	ASSERT_TRUE(output.init());
	mark = HostLog::mark();
	EXPECT_TRUE(output.init());
	EXPECT_TRUE(HostLog::contains(tag + "VerticalOutput already initialised", mark));

	// Stop when nothing was ever started logs nothing.
	mark = HostLog::mark();
	output.stop();
	EXPECT_FALSE(HostLog::contains(tag, mark));

	// An empty URL creates no encoder.
	VerticalOutput empty(canvas.get(), config_for("", "k"));
	ASSERT_TRUE(empty.init());
	mark = HostLog::mark();
	EXPECT_FALSE(empty.start());
	EXPECT_TRUE(HostLog::contains(tag + "Vertical output start failed: RTMP URL is empty. Configure it in Tools "
					    "→ Nimbrel Vertical Streaming Settings.",
				      mark));
	EXPECT_FALSE(HostLog::contains("Trying vertical output encoder", mark));
	EXPECT_FALSE(HostLog::contains("audio encoders", mark));

	// A canvas that is not ready refuses the controller.
	VerticalCanvas idle(CanvasConfig{});
	VerticalOutput unbound(&idle, config_for(server->server_url(), "k"));
	mark = HostLog::mark();
	EXPECT_FALSE(unbound.init());
	EXPECT_TRUE(HostLog::contains(tag + "VerticalOutput::init — canvas not ready", mark));
}

TEST_F(Controller, NewSettingsTakeEffectAtTheNextStart)
{
	VerticalOutput output(canvas.get(), config_for(server->server_url(), "first"));
	ASSERT_TRUE(output.init());
	ASSERT_TRUE(output.start());
	ASSERT_TRUE(server->wait_for_publish("first", std::chrono::seconds(90)));

	size_t mark = HostLog::mark();
	output.update_config(config_for(server->server_url(), "second", 1500));
	EXPECT_TRUE(HostLog::contains(tag + "VerticalOutput config updated (url: " + server->server_url() +
					      ", preferred_encoder: auto)",
				      mark));
	EXPECT_TRUE(output.active());
	EXPECT_FALSE(HostLog::contains("Trying vertical output encoder", mark));

	output.stop();
	ASSERT_TRUE(wait_inactive(output));
	mark = HostLog::mark();
	ASSERT_TRUE(output.start());
	ASSERT_TRUE(server->wait_for_publish("second", std::chrono::seconds(90))) << host_clocks(audio);
	EXPECT_TRUE(HostLog::contains(
		tag + "Trying vertical output encoder: " + encoder_candidates(registered_encoders(), "auto").front(),
		mark));
	output.stop();
	ASSERT_TRUE(wait_inactive(output));
}

TEST_F(Controller, ARestartRightAfterAStopStreamsAgain)
{
	// A start while the host is still stopping the previous stream (it stays
	// active until its encoders have stopped) builds the next stream; it is
	// not taken for the old one still live.
	VerticalOutput output(canvas.get(), config_for(server->server_url(), "restart-0"));
	ASSERT_TRUE(output.init());
	ASSERT_TRUE(output.start());
	ASSERT_TRUE(server->wait_for_publish("restart-0", std::chrono::seconds(90))) << host_clocks(audio);
	for (int round = 1; round <= 3; round++) {
		SCOPED_TRACE(round);
		const std::string key = "restart-" + std::to_string(round);
		const size_t mark = HostLog::mark();
		output.stop();
		output.update_config(config_for(server->server_url(), key));
		ASSERT_TRUE(output.start());
		EXPECT_FALSE(HostLog::contains("already active", mark));
		ASSERT_TRUE(server->wait_for_publish(key, std::chrono::seconds(90))) << host_clocks(audio);
		EXPECT_TRUE(output.active());
	}
	output.stop();
	ASSERT_TRUE(wait_inactive(output));
}

TEST_F(Controller, DestroyingAStreamingControllerStopsItFirst)
{
	auto output = std::make_unique<VerticalOutput>(canvas.get(), config_for(server->server_url(), "destroyed"));
	ASSERT_TRUE(output->init());
	ASSERT_TRUE(output->start());
	ASSERT_TRUE(server->wait_for_publish("destroyed", std::chrono::seconds(90)));
	const size_t mark = HostLog::mark();
	output.reset();
	EXPECT_TRUE(HostLog::contains(tag + "VerticalOutput destroyed", mark));
	EXPECT_FALSE(HostLog::contains("stop requested", mark));
}

TEST_F(Controller, AStreamThatFailsShowsOneErrorBoxOnTheUiThread)
{
	nbtest::MessageBoxWatcher watcher;
	// Nothing listens on this port: the host accepts the start, the
	// connection fails with the first packets.
	const std::string url = "rtmp://127.0.0.1:" + std::to_string(nbtest::free_tcp_port()) + "/live";
	VerticalOutput output(canvas.get(), config_for(url, "nobody"));
	ASSERT_TRUE(output.init());
	ASSERT_TRUE(output.start());
	ASSERT_TRUE(wait_inactive(output));
	// The handler has returned and posted; nothing is shown until the UI
	// thread runs its queue.
	EXPECT_TRUE(watcher.boxes().empty());
	ASSERT_TRUE(nbtest::drain_posted_events());
	ASSERT_EQ(watcher.boxes().size(), 1u);
	const nbtest::SeenBox &box = watcher.boxes()[0];
	EXPECT_EQ(box.title, "Vertical Canvas — Stream Error");
	EXPECT_EQ(box.text, "Connection refused — check the server URL and that the server is running");
	EXPECT_EQ(box.icon, QMessageBox::Critical);
	EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
	EXPECT_FALSE(box.has_parent);
	EXPECT_TRUE(box.on_ui_thread);

	// The next start releases the old objects and builds new ones.
	output.update_config(config_for(server->server_url(), "after-failure"));
	ASSERT_TRUE(output.start());
	ASSERT_TRUE(server->wait_for_publish("after-failure", std::chrono::seconds(90))) << host_clocks(audio);

	// A normal stop (code 0) shows nothing.
	output.stop();
	ASSERT_TRUE(wait_inactive(output));
	ASSERT_TRUE(nbtest::drain_posted_events());
	EXPECT_EQ(watcher.boxes().size(), 1u);
}

TEST_F(Controller, AStartThatCannotHappenSaysWhyInTheLogTheDockAndOneBox)
{
	const std::string url = server->server_url();
	const struct {
		const char *name;
		OutputConfig config;
		StartRequest request;
		const char *log_line;
		const char *why;
		bool box;
		bool tries_encoders;
	} cases[] = {
		{"no server", config_for("", "k"), StartRequest::user,
		 "Vertical output start failed: RTMP URL is empty. Configure it in Tools → Nimbrel Vertical Streaming "
		 "Settings.",
		 "Not started — no server URL set (Tools → Nimbrel Vertical Streaming Settings)", true, false},
		// With the main stream, an unset destination only means the vertical
		// stream is not used: no box.
		{"no server, automatic", config_for("  ", "k"), StartRequest::automatic,
		 "Vertical output start failed: RTMP URL is empty. Configure it in Tools → Nimbrel Vertical Streaming "
		 "Settings.",
		 "Not started — no server URL set (Tools → Nimbrel Vertical Streaming Settings)", false, false},
		{"no key, automatic", config_for(url, ""), StartRequest::automatic,
		 "Vertical output start failed: the RTMP server has no stream key. Configure it in Tools → Nimbrel "
		 "Vertical Streaming Settings.",
		 "Not started — no stream key set for the RTMP server (Tools → Nimbrel Vertical Streaming Settings)",
		 true, false},
		{"bad server", config_for("http://127.0.0.1/live", "k"), StartRequest::user,
		 "Vertical output start failed: the server URL is not an rtmp://, rtmps:// or srt:// address with a "
		 "host. Configure it in Tools → Nimbrel Vertical Streaming Settings.",
		 "Not started — the server URL is not an rtmp://, rtmps:// or srt:// address with a host (Tools → "
		 "Nimbrel Vertical Streaming Settings)",
		 true, false},
		// The host's AV1 encoder, asked for by id, to an SRT server.
		{"a codec SRT cannot carry",
		 with_encoder(config_for("srt://127.0.0.1:9?mode=caller", ""), "ffmpeg_svt_av1"), StartRequest::user,
		 "Vertical output start failed: the server's protocol cannot carry the video encoder's codec (SRT takes "
		 "H.264 or HEVC; RTMP H.264, HEVC or AV1)",
		 "Not started — the server's protocol cannot carry the video encoder's codec: SRT takes H.264 or HEVC, "
		 "RTMP H.264, HEVC or AV1 (Tools → Nimbrel Vertical Streaming Settings)",
		 true, false},
		// Every candidate refuses a bitrate of 0.
		{"no encoder", config_for(url, "k", 0), StartRequest::automatic, "No encoder could start successfully",
		 "Not started — no video encoder could start (details in the OBS log)", true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		nbtest::MessageBoxWatcher watcher;
		VerticalOutput output(canvas.get(), c.config);
		ASSERT_TRUE(output.init());
		EXPECT_EQ(output.start_problem(), "");
		const size_t mark = HostLog::mark();
		EXPECT_FALSE(output.start(c.request));
		EXPECT_FALSE(output.active());
		EXPECT_TRUE(HostLog::contains(tag + c.log_line, mark));
		EXPECT_EQ(HostLog::contains("Trying vertical output encoder", mark), c.tries_encoders);
		EXPECT_EQ(output.start_problem(), c.why);
		ASSERT_TRUE(nbtest::drain_posted_events());
		ASSERT_EQ(watcher.boxes().size(), c.box ? 1u : 0u);
		if (c.box) {
			EXPECT_EQ(watcher.boxes()[0].title, "Vertical Canvas — Stream Error");
			EXPECT_EQ(watcher.boxes()[0].text, c.why);
			EXPECT_EQ(watcher.boxes()[0].icon, QMessageBox::Critical);
		}
		// New settings clear it.
		output.update_config(config_for(url, "k"));
		EXPECT_EQ(output.start_problem(), "");
	}
}

TEST_F(Controller, TheEncodersCodecReachesTheOutputsSettings)
{
	// The output's container and bitstream rules follow what the controller
	// writes (mux-codec-tests stream each codec the host can encode).
	const struct {
		const char *preferred;
		const char *id;
		const char *codec;
		const char *choice;
	} cases[] = {
		{"auto", "obs_x264", "h264", "Vertical stream encodes with x264 (obs_x264)"},
		{"ffmpeg_svt_av1", "ffmpeg_svt_av1", "av1", "Vertical stream encodes with SVT-AV1 (ffmpeg_svt_av1)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.preferred);
		VerticalOutput output(canvas.get(),
				      with_encoder(config_for(server->server_url(), "codec-key"), c.preferred));
		ASSERT_TRUE(output.init());
		const size_t mark = HostLog::mark();
		ASSERT_TRUE(output.start());
		EXPECT_EQ(HostLog::count(tag + c.choice, mark), 1u);
		// A software encoder asked for by id is no fall-back.
		EXPECT_EQ(HostLog::contains("falls back to software", mark), std::string(c.preferred) == "auto");
		OBSOutputAutoRelease host = output.host_output();
		ASSERT_TRUE(host);
		EXPECT_STREQ(obs_encoder_get_id(obs_output_get_video_encoder(host)), c.id);
		OBSDataAutoRelease settings = obs_output_get_settings(host);
		EXPECT_STREQ(obs_data_get_string(settings, "video_codec"), c.codec);
		host = nullptr;
		output.stop();
		ASSERT_TRUE(wait_inactive(output));
	}
}
