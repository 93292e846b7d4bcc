// The vertical stream losing its server while a vertical recording runs on
// the same encoders: the host's reconnect loop ends the stream's capture
// only, the recording goes on undisturbed, the controller keeps its output
// and reports it reconnecting, and the stream comes back on the encoder the
// recording still uses.

#include <string>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "obs-host.hpp"
#include "output/vertical-output.hpp"
#include "output/vertical-recording.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "stream-fixture.hpp"

using nbtest::HostLog;

namespace {

constexpr auto bounded = std::chrono::seconds(60);

class StreamOutage : public StreamFixture {
protected:
	StreamOutage()
	{
		canvas_config.width = 360;
		canvas_config.height = 640;
		canvas_config.fps_num = NIMBREL_TEST_HOST_FPS;
		canvas_config.fps_den = 1;
	}

	// Frames the host handed `output` reach `frames` more, while the UI
	// thread's queue runs (the controllers' looks at their outputs).
	static bool wait_frames(obs_output_t *output, int frames)
	{
		const int start = obs_output_get_total_frames(output);
		return nbtest::wait_until(
			[&] {
				QCoreApplication::sendPostedEvents();
				return obs_output_get_total_frames(output) >= start + frames;
			},
			bounded);
	}

	static bool wait_log(const std::string &line, size_t mark)
	{
		return nbtest::wait_until(
			[&] {
				QCoreApplication::sendPostedEvents();
				return HostLog::contains(line, mark);
			},
			bounded);
	}

	nbtest::TempDir folder{"nimbrel-outage"};
};

} // namespace

TEST_F(StreamOutage, TheRecordingGoesOnAndTheStreamComesBackOnItsEncoder)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	const int port = server.port();
	auto pool = std::make_shared<EncoderPool>();
	VerticalOutput stream(canvas.get(), config_for(server.server_url(), "outage"));
	stream.set_encoder_pool(pool);
	ASSERT_TRUE(stream.init());
	RecordingConfig files;
	files.folder = folder.path();
	files.container = RecordingContainer::mkv;
	files.pattern = "outage-vertical";
	VerticalRecording recording(canvas.get(), RecordingKind::recording, config_for(server.server_url(), "outage"),
				    files);
	recording.set_encoder_pool(pool);
	ASSERT_TRUE(recording.init());

	ASSERT_TRUE(stream.start());
	ASSERT_TRUE(server.wait_for_publish("outage", std::chrono::seconds(90)));
	ASSERT_TRUE(recording.start());
	OBSOutputAutoRelease stream_output = stream.host_output();
	OBSOutputAutoRelease record_output = recording.host_output();
	ASSERT_TRUE(stream_output && record_output);
	obs_encoder_t *shared = obs_output_get_video_encoder(stream_output);
	ASSERT_EQ(obs_output_get_video_encoder(record_output), shared);
	ASSERT_TRUE(wait_frames(record_output, 20));

	// The server goes away: the host reports the stream reconnecting; the
	// controller keeps it (the host's "deactivate" of the outage is no end).
	size_t mark = HostLog::mark();
	server.kill();
	ASSERT_TRUE(wait_log("entering reconnect mode", mark));
	ASSERT_TRUE(nbtest::wait_until([&] { return obs_output_reconnecting(stream_output); }, bounded));
	ASSERT_TRUE(wait_log("reconnect failed, will retry", mark));
	EXPECT_TRUE(obs_output_reconnecting(stream_output));
	EXPECT_TRUE(stream.active());
	EXPECT_EQ(stream.host_output().Get(), stream_output.Get()) << "the controller let go of its output";
	EXPECT_EQ(stream.status().phase, StreamPhase::reconnecting);
	EXPECT_FALSE(HostLog::contains("Vertical output ended", mark));
	// The recording goes on, on the same encoder.
	EXPECT_TRUE(recording.active());
	EXPECT_TRUE(obs_encoder_active(shared));
	ASSERT_TRUE(wait_frames(record_output, 20));

	// Back on the same port: the stream joins the running encoder again.
	const size_t back = HostLog::mark();
	ASSERT_TRUE(server.start(port));
	ASSERT_TRUE(wait_log("reconnect succeeded", back));
	ASSERT_TRUE(server.wait_for_publish("outage", std::chrono::seconds(90), 2));
	// The host ends its reconnect loop as the capture begins again, on the
	// connect thread after that line (and after the server saw the publish).
	EXPECT_TRUE(nbtest::wait_until([&] { return !obs_output_reconnecting(stream_output); }, bounded));
	EXPECT_EQ(obs_output_get_video_encoder(stream_output), shared);
	ASSERT_TRUE(wait_frames(stream_output, 20));
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			QCoreApplication::sendPostedEvents();
			return stream.status().phase == StreamPhase::live;
		},
		bounded));

	// The recording, written straight through the outage, plays cleanly.
	const std::string file = recording.status().path;
	recording.stop();
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			QCoreApplication::sendPostedEvents();
			return !recording.host_output();
		},
		bounded));
	stream.stop();
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			QCoreApplication::sendPostedEvents();
			return !stream.host_output();
		},
		bounded));
	EXPECT_EQ(canvas->video_users(), 0u);
	stream_output = nullptr;
	record_output = nullptr;

	const nbtest::MediaInfo info = nbtest::probe_media(file);
	ASSERT_TRUE(info.ok) << file;
	EXPECT_EQ(nbtest::decode_errors(file), "") << file;
	EXPECT_GE(info.duration, 3.0) << file;

	server.stop();
	const auto published = server.recordings("outage");
	ASSERT_EQ(published.size(), 2u);
	for (const std::string &received : published) {
		SCOPED_TRACE(received);
		EXPECT_EQ(nbtest::decode_errors(received), "");
	}
}
