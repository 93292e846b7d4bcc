// Vertical recordings and the replay buffer against the real host: every
// container written and read back with ffprobe, one encode shared with the
// stream through its stops and restarts, the replay buffer's saved files,
// and a recording that cannot be written saying why.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <util/platform.h>

#include "media-probe.hpp"
#include "message-box-watcher.hpp"
#include "obs-host.hpp"
#include "output/vertical-output.hpp"
#include "output/vertical-recording.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "stream-fixture.hpp"

using nbtest::HostLog;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";
constexpr auto bounded = std::chrono::seconds(60);

class Recording : public StreamFixture {
protected:
	// A small picture at the host's 10 fps keeps the renderer ahead of its
	// frame time on a busy machine (see the controller's tests).
	// The mix runs at the host's rate, as the runtime makes it: the
	// encoders' timestamps (and the replay buffer's save) follow the clock.
	Recording()
	{
		canvas_config.width = 360;
		canvas_config.height = 640;
		canvas_config.fps_num = NIMBREL_TEST_HOST_FPS;
		canvas_config.fps_den = 1;
	}

	RecordingConfig files(RecordingContainer container = RecordingContainer::mkv) const
	{
		RecordingConfig config;
		config.folder = folder.path();
		config.container = container;
		config.pattern = "take-vertical";
		config.replay_seconds = 10;
		return config;
	}

	// Frames the host handed the output so far.
	static int frames_of(obs_output_t *output) { return output ? obs_output_get_total_frames(output) : 0; }

	// Waits (bounded) until the output has taken `frames` more video frames.
	static bool wait_frames(obs_output_t *output, int frames)
	{
		const int start = frames_of(output);
		return nbtest::wait_until([&] { return frames_of(output) >= start + frames; }, bounded);
	}

	// Runs the UI thread's queue until the controller let go of its output.
	template<typename Controller> static bool wait_released(Controller &controller)
	{
		return nbtest::wait_until(
			[&] {
				QCoreApplication::sendPostedEvents();
				return !controller.host_output();
			},
			bounded);
	}

	// Waits (bounded) until the replay buffer has told of `count` saves,
	// running the UI thread's queue meanwhile.
	static bool wait_saved(VerticalRecording &replay, uint32_t count)
	{
		return nbtest::wait_until(
			[&] {
				QCoreApplication::sendPostedEvents();
				return replay.status().saved_replays >= count;
			},
			bounded);
	}

	// A saved replay plays, and holds the buffer's length less at most one
	// keyframe interval: the host keeps whole groups of pictures, dropping
	// the oldest only while the rest is still longer than the length.
	void expect_replay_of(const std::string &path, uint32_t seconds)
	{
		SCOPED_TRACE(path);
		expect_playable(path, 1.0);
		const nbtest::MediaInfo info = nbtest::probe_media(path);
		EXPECT_GE(info.duration, seconds - keyframe_interval_sec - 0.25);
		EXPECT_LE(info.duration, seconds + 0.5);
		const std::vector<double> keys = nbtest::keyframe_times(path);
		ASSERT_FALSE(keys.empty());
		EXPECT_LT(keys.front(), 0.1);
		printf("[ figures  ] replay saved: %.3f s for %u s configured (keyframe interval %d s)\n",
		       info.duration, seconds, keyframe_interval_sec);
	}

	// The file decodes cleanly: h264 of the canvas's size and AAC.
	void expect_playable(const std::string &path, double min_seconds)
	{
		SCOPED_TRACE(path);
		const nbtest::MediaInfo info = nbtest::probe_media(path);
		ASSERT_TRUE(info.ok);
		const nbtest::ProbedStream *video = info.first("video");
		ASSERT_NE(video, nullptr);
		EXPECT_EQ(video->codec_name, "h264");
		EXPECT_EQ(video->width, 360);
		EXPECT_EQ(video->height, 640);
		const nbtest::ProbedStream *audio = info.first("audio");
		ASSERT_NE(audio, nullptr);
		EXPECT_EQ(audio->codec_name, "aac");
		EXPECT_GE(info.duration, min_seconds);
		EXPECT_EQ(nbtest::decode_errors(path), "");
	}

	nbtest::TempDir folder{"nimbrel-recordings"};
};

} // namespace

TEST_F(Recording, EachContainerIsWrittenAndPlays)
{
	struct Case {
		RecordingContainer container;
		const char *format; // as ffprobe names it
	};
	std::vector<Case> cases = {
		{RecordingContainer::mkv, "matroska,webm"},
		{RecordingContainer::mp4, "mov,mp4,m4a,3gp,3g2,mj2"},
		{RecordingContainer::mov, "mov,mp4,m4a,3gp,3g2,mj2"},
		{RecordingContainer::flv, "flv"},
		{RecordingContainer::ts, "mpegts"},
	};
	ASSERT_TRUE(VerticalRecording::hybrid_mp4_available());
	cases.push_back({RecordingContainer::hybrid_mp4, "mov,mp4,m4a,3gp,3g2,mj2"});
	for (const Case &c : cases) {
		SCOPED_TRACE(container_name(c.container));
		VerticalRecording recording(canvas.get(), RecordingKind::recording, config_for("", ""),
					    files(c.container));
		ASSERT_TRUE(recording.init());
		ASSERT_TRUE(recording.start());
		const RecordingStatus running = recording.status();
		EXPECT_EQ(running.phase, RecordingPhase::active);
		const std::string expected_name =
			folder.file(std::string("take-vertical.") + container_extension(c.container));
		// The hybrid MP4 writes into the same folder: a second file of the
		// same extension gets the next number.
		if (c.container == RecordingContainer::hybrid_mp4)
			EXPECT_EQ(running.path, folder.file("take-vertical (2).mp4"));
		else
			EXPECT_EQ(running.path, expected_name);
		OBSOutputAutoRelease host = recording.host_output();
		ASSERT_TRUE(wait_frames(host, 25));
		recording.stop();
		EXPECT_EQ(recording.status().phase, RecordingPhase::stopping);
		ASSERT_TRUE(wait_released(recording));
		EXPECT_EQ(recording.status().phase, RecordingPhase::stopped);
		EXPECT_EQ(recording.status().last_file, running.path);
		EXPECT_EQ(nbtest::probe_media(running.path).format_name, c.format);
		expect_playable(running.path, 1.5);
	}
	// Every encoder went with the last recording, and the mix with them.
	EXPECT_EQ(canvas->video_users(), 0u);
}

TEST_F(Recording, StreamAndRecordingShareOneEncodeThroughStopsAndRestarts)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	auto pool = std::make_shared<EncoderPool>();
	VerticalOutput stream(canvas.get(), config_for(server.server_url(), "shared"));
	stream.set_encoder_pool(pool);
	ASSERT_TRUE(stream.init());
	VerticalRecording recording(canvas.get(), RecordingKind::recording, config_for(server.server_url(), "shared"),
				    files());
	recording.set_encoder_pool(pool);
	ASSERT_TRUE(recording.init());

	// The stream runs; the recording joins its encoders.
	ASSERT_TRUE(stream.start());
	ASSERT_TRUE(server.wait_for_publish("shared", std::chrono::seconds(90)));
	size_t mark = HostLog::mark();
	ASSERT_TRUE(recording.start());
	EXPECT_TRUE(HostLog::contains(tag + "Vertical output joins the encoders in use (obs_x264)", mark));
	EXPECT_FALSE(HostLog::contains("Trying vertical output encoder", mark));
	OBSOutputAutoRelease stream_output = stream.host_output();
	OBSOutputAutoRelease record_output = recording.host_output();
	ASSERT_TRUE(stream_output && record_output);
	obs_encoder_t *shared = obs_output_get_video_encoder(stream_output);
	ASSERT_NE(shared, nullptr);
	EXPECT_EQ(obs_output_get_video_encoder(record_output), shared);
	for (size_t i = 0; i < audio_track_count; i++)
		EXPECT_EQ(obs_output_get_audio_encoder(record_output, i),
			  obs_output_get_audio_encoder(stream_output, i))
			<< i;
	ASSERT_TRUE(wait_frames(record_output, 20));

	// The stream stops and is let go of; the recording goes on, on the same encoder.
	stream.stop();
	ASSERT_TRUE(wait_inactive(stream));
	ASSERT_TRUE(wait_released(stream));
	EXPECT_TRUE(recording.active());
	EXPECT_EQ(obs_output_get_video_encoder(record_output), shared);
	ASSERT_TRUE(wait_frames(record_output, 20));

	// The stream starts again and takes the recording's encoder.
	mark = HostLog::mark();
	ASSERT_TRUE(stream.start());
	EXPECT_TRUE(HostLog::contains(tag + "Vertical output joins the encoders in use (obs_x264)", mark));
	ASSERT_TRUE(server.wait_for_publish("shared", std::chrono::seconds(90), 2));
	OBSOutputAutoRelease restarted = stream.host_output();
	ASSERT_TRUE(restarted);
	EXPECT_NE(restarted.Get(), stream_output.Get());
	EXPECT_EQ(obs_output_get_video_encoder(restarted), shared);
	ASSERT_TRUE(wait_frames(restarted, 20));

	// The recording's stop completes while the stream goes on.
	const std::string file = recording.status().path;
	recording.stop();
	ASSERT_TRUE(nbtest::wait_until([&] { return !recording.active(); }, bounded));
	ASSERT_TRUE(wait_released(recording));
	EXPECT_TRUE(stream.active());
	EXPECT_EQ(obs_output_get_video_encoder(restarted), shared);
	ASSERT_TRUE(wait_frames(restarted, 20));
	expect_playable(file, 4.0);

	// The last user gone, the encoders and the mix go.
	mark = HostLog::mark();
	stream.stop();
	ASSERT_TRUE(wait_inactive(stream));
	ASSERT_TRUE(wait_released(stream));
	EXPECT_TRUE(HostLog::contains(tag + "Vertical encoders released (obs_x264): no output uses them", mark));
	EXPECT_EQ(canvas->video_users(), 0u);
	stream_output = nullptr;
	record_output = nullptr;
	restarted = nullptr;

	server.stop();
	const auto published = server.recordings("shared");
	ASSERT_FALSE(published.empty());
	for (const std::string &received : published) {
		SCOPED_TRACE(received);
		const nbtest::MediaInfo info = nbtest::probe_media(received);
		ASSERT_TRUE(info.ok);
		EXPECT_EQ(info.first("video") ? info.first("video")->width : 0, 360);
		EXPECT_EQ(nbtest::decode_errors(received), "");
	}
}

TEST_F(Recording, TheReplayBufferSavesOnTheSharedEncodersBesideTheStreamAndAfterIt)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	auto pool = std::make_shared<EncoderPool>();
	VerticalOutput stream(canvas.get(), config_for(server.server_url(), "beside-replay"));
	stream.set_encoder_pool(pool);
	ASSERT_TRUE(stream.init());
	VerticalRecording replay(canvas.get(), RecordingKind::replay_buffer, config_for("", ""), files());
	replay.set_encoder_pool(pool);
	ASSERT_TRUE(replay.init());
	EXPECT_FALSE(replay.save_replay());

	ASSERT_TRUE(replay.start());
	EXPECT_EQ(replay.status().phase, RecordingPhase::active);
	OBSOutputAutoRelease host = replay.host_output();
	ASSERT_TRUE(host);
	EXPECT_STREQ(obs_output_get_id(host), "replay_buffer");
	ASSERT_TRUE(wait_frames(host, 20));
	// The stream joins the replay buffer's encoders.
	ASSERT_TRUE(stream.start());
	ASSERT_TRUE(server.wait_for_publish("beside-replay", std::chrono::seconds(90)));
	OBSOutputAutoRelease stream_output = stream.host_output();
	EXPECT_EQ(obs_output_get_video_encoder(stream_output), obs_output_get_video_encoder(host));
	// The host takes the request to save and writes the file.
	EXPECT_TRUE(replay.save_replay());
	ASSERT_TRUE(wait_saved(replay, 1));
	const std::string first = replay.status().last_file;
	EXPECT_EQ(first, folder.file("Replay take-vertical.mkv"));
	expect_playable(first, 1.0);

	// The stream stops and is let go of; the replay buffer goes on, on the
	// same encoders, and saves again.
	stream.stop();
	ASSERT_TRUE(wait_inactive(stream));
	ASSERT_TRUE(wait_released(stream));
	EXPECT_TRUE(replay.active());
	ASSERT_TRUE(wait_frames(host, 20));
	EXPECT_TRUE(replay.save_replay());
	ASSERT_TRUE(wait_saved(replay, 2));
	EXPECT_EQ(replay.status().saved_replays, 2u);
	expect_playable(replay.status().last_file, 1.0);

	replay.stop();
	ASSERT_TRUE(wait_released(replay));
	EXPECT_EQ(canvas->video_users(), 0u);
}

// The buffer, full, saved on request: the host's "saved" brings the file's
// name, and the file holds the configured length, less at most one keyframe
// interval.
TEST_F(Recording, TheReplayBufferSavesItsLastSeconds)
{
	RecordingConfig config = files();
	config.replay_seconds = 5;
	VerticalRecording replay(canvas.get(), RecordingKind::replay_buffer, config_for("", ""), config);
	ASSERT_TRUE(replay.init());
	ASSERT_TRUE(replay.start());
	OBSOutputAutoRelease host = replay.host_output();
	ASSERT_TRUE(host);
	// Longer than the buffer by two keyframe intervals and a second, so that
	// the host has dropped its oldest pictures at least once.
	const int fps = NIMBREL_TEST_HOST_FPS;
	ASSERT_TRUE(wait_frames(host, (config.replay_seconds + 2 * keyframe_interval_sec + 1) * fps));
	ASSERT_TRUE(replay.save_replay());
	ASSERT_TRUE(wait_saved(replay, 1));
	const RecordingStatus saved = replay.status();
	EXPECT_EQ(saved.saved_replays, 1u);
	EXPECT_EQ(saved.phase, RecordingPhase::active);
	EXPECT_EQ(saved.last_file, folder.file("Replay take-vertical.mkv"));
	expect_replay_of(saved.last_file, config.replay_seconds);

	replay.stop();
	ASSERT_TRUE(wait_released(replay));
	EXPECT_EQ(replay.status().last_file, saved.last_file);
	EXPECT_EQ(canvas->video_users(), 0u);
}

TEST_F(Recording, ARecordingThatCannotBeWrittenSaysWhy)
{
	nbtest::MessageBoxWatcher watcher;
	// A folder that is not there: the host refuses the start with its reason.
	RecordingConfig nowhere = files();
	nowhere.folder = folder.file("not-there");
	VerticalRecording recording(canvas.get(), RecordingKind::recording, config_for("", ""), nowhere);
	ASSERT_TRUE(recording.init());
	size_t mark = HostLog::mark();
	EXPECT_FALSE(recording.start());
	EXPECT_FALSE(recording.active());
	const std::string why = recording.start_problem();
	EXPECT_EQ(why.rfind("Not started — ", 0), 0u) << why;
	EXPECT_NE(why, "Not started — see the OBS log");
	EXPECT_EQ(recording.status().phase, RecordingPhase::failed);
	EXPECT_EQ(recording.status().error, why);
	EXPECT_TRUE(HostLog::contains(tag + "Vertical recording did not start: " + why, mark));
	ASSERT_TRUE(nbtest::drain_posted_events());
	ASSERT_EQ(watcher.boxes().size(), 1u);
	EXPECT_EQ(watcher.boxes()[0].title, "Vertical Canvas — Recording Error");
	EXPECT_EQ(watcher.boxes()[0].text, why);
	EXPECT_EQ(watcher.boxes()[0].icon, QMessageBox::Critical);
	EXPECT_EQ(canvas->video_users(), 0u);

	// No folder at all: said without asking the host.
	RecordingConfig unset = files();
	unset.folder.clear();
	recording.update_config(config_for("", ""), unset);
	EXPECT_EQ(recording.start_problem(), "");
	EXPECT_FALSE(recording.start(StartRequest::automatic));
	EXPECT_EQ(recording.start_problem(),
		  "Not started — no folder set for vertical recordings (Tools → Nimbrel Vertical Streaming Settings)");
	ASSERT_TRUE(nbtest::drain_posted_events());
	EXPECT_EQ(watcher.boxes().size(), 1u);

	// A full disk: the recording folder is a file system of its own, with
	// room for little more than the hybrid MP4's first fragment (two seconds
	// of the picture), whenever the host opens the file. The hybrid MP4 is
	// written in the host's own process, which sees the failed write at the
	// next packet (the end of a muxer process is seen only by chance: the
	// buffered writes into its pipe report success). The recording stops
	// with the host's reason, and what was written still plays.
	ASSERT_TRUE(VerticalRecording::hybrid_mp4_available());
	const std::string small_disk = folder.file("small-disk");
	ASSERT_EQ(mkdir(small_disk.c_str(), 0755), 0) << strerror(errno);
	nbtest::MountedTmpfs disk(small_disk, 1024 * 1024);
	if (!disk.mounted() && disk.error() == EPERM)
		GTEST_SKIP() << "a full disk needs a tmpfs of its own: mount(2) is not permitted here "
				"(run as root in the SDK root, scripts/sdk.sh run, which gives the tests a mount "
				"namespace of their own)";
	ASSERT_TRUE(disk.mounted()) << "mount of a tmpfs on " << small_disk << ": " << strerror(disk.error());
	RecordingConfig full = files(RecordingContainer::hybrid_mp4);
	full.folder = small_disk;
	recording.update_config(config_for("", ""), full);
	mark = HostLog::mark();
	ASSERT_TRUE(recording.start());
	const std::string file = recording.status().path;
	EXPECT_EQ(file.rfind(small_disk + "/", 0), 0u) << file;
	int frames = 0;
	{
		OBSOutputAutoRelease output = recording.host_output();
		ASSERT_TRUE(nbtest::wait_until([&] { return !recording.active(); }, bounded));
		frames = frames_of(output);
	}
	// Whichever sees it first: the host's failed write, or the watch of the
	// disk's room.
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			return HostLog::contains(tag + "Vertical recording stopped with code", mark) ||
			       HostLog::contains(tag + "Vertical recording stopped: ", mark);
		},
		bounded));
	ASSERT_TRUE(nbtest::drain_posted_events());
	const RecordingStatus failed = recording.status();
	EXPECT_EQ(failed.phase, RecordingPhase::failed);
	EXPECT_EQ(failed.error.rfind("Stopped — ", 0), 0u) << failed.error;
	ASSERT_EQ(watcher.boxes().size(), 2u);
	EXPECT_EQ(watcher.boxes()[1].text, failed.error);
	ASSERT_TRUE(wait_released(recording));
	std::error_code size_error;
	printf("[ figures  ] full disk: stopped after %d frames, %ju bytes kept: %s\n", frames,
	       static_cast<uintmax_t>(std::filesystem::file_size(file, size_error)), failed.error.c_str());
	const nbtest::MediaInfo info = nbtest::probe_media(file);
	EXPECT_TRUE(info.ok);
	EXPECT_NE(info.first("video"), nullptr);
	EXPECT_EQ(canvas->video_users(), 0u);
}

// A file the host's muxer cannot write any more, which it does not always
// notice itself (its process's failed writes reach it only by chance): the
// folder removed, the file removed, the disk full. The recording stops at
// once with the reason in the box and the status; the last file named is
// one that is there.
TEST_F(Recording, ARecordingWhoseFileIsLostStopsAndSaysWhy)
{
	struct Case {
		const char *name;
		const char *reason;
		bool file_kept;
	};
	const Case cases[] = {
		{"folder removed", "Stopped — the recording folder was removed, and the file with it", false},
		{"file removed", "Stopped — the recording file was removed", false},
		{"disk full", "Stopped — the disk is full; the file written so far is kept", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		nbtest::MessageBoxWatcher watcher;
		const std::string where = folder.file(std::string("lost-") + (c.file_kept ? "disk" : "folder"));
		ASSERT_EQ(mkdir(where.c_str(), 0755), 0) << strerror(errno);
		std::unique_ptr<nbtest::MountedTmpfs> disk;
		if (c.file_kept) {
			disk = std::make_unique<nbtest::MountedTmpfs>(where, 512 * 1024);
			if (!disk->mounted() && disk->error() == EPERM)
				GTEST_SKIP() << "a full disk needs a tmpfs of its own: mount(2) is not permitted here";
			ASSERT_TRUE(disk->mounted()) << strerror(disk->error());
		}
		RecordingConfig config = files(RecordingContainer::mkv);
		config.folder = where;
		VerticalRecording recording(canvas.get(), RecordingKind::recording, config_for("", ""), config);
		ASSERT_TRUE(recording.init());
		const size_t mark = HostLog::mark();
		ASSERT_TRUE(recording.start());
		const std::string file = recording.status().path;
		// The host's muxer has made the file and writes into it.
		ASSERT_TRUE(nbtest::wait_until([&] { return access(file.c_str(), F_OK) == 0; }, bounded));
		{
			OBSOutputAutoRelease output = recording.host_output();
			ASSERT_TRUE(wait_frames(output, 10));
		}
		if (std::string(c.name) == "folder removed")
			std::filesystem::remove_all(where);
		else if (std::string(c.name) == "file removed")
			ASSERT_EQ(unlink(file.c_str()), 0);
		// (a full disk fills by itself)
		ASSERT_TRUE(nbtest::wait_until(
			[&] {
				QCoreApplication::sendPostedEvents();
				return !recording.active();
			},
			bounded));
		EXPECT_TRUE(HostLog::contains(tag + "Vertical recording stopped: " + c.reason, mark));
		ASSERT_TRUE(wait_released(recording));
		ASSERT_TRUE(nbtest::drain_posted_events());
		const RecordingStatus status = recording.status();
		EXPECT_EQ(status.phase, RecordingPhase::failed);
		EXPECT_EQ(status.error, c.reason);
		ASSERT_EQ(watcher.boxes().size(), 1u);
		EXPECT_EQ(watcher.boxes()[0].text, c.reason);
		if (c.file_kept) {
			EXPECT_EQ(status.last_file, file);
			EXPECT_TRUE(nbtest::probe_media(file).ok);
		} else {
			EXPECT_EQ(status.last_file, "") << "no file named that is not there";
		}
		EXPECT_EQ(canvas->video_users(), 0u);
	}
}
