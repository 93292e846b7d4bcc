// No secret of a destination ever reaches a log line: the module loaded with
// a server holding user information, streams over RTMP with a key, gets new
// settings for an SRT destination with a pass phrase and a stream id, streams
// there, stops and unloads. Every line the host logged, and every message
// FFmpeg printed, is searched for each secret.

#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include "config/config-store.hpp"
#include "frontend-stub.hpp"
#include "message-box-watcher.hpp"
#include "obs-host.hpp"
#include "output/vertical-output.hpp"
#include "plugin/module-lifecycle.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "rtmp-server.hpp"
#include "runtime-fixture.hpp"
#include "srt-peer.hpp"

using nbtest::HostLog;
namespace frontend = nbtest::frontend;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// FFmpeg's own messages, those that its log level lets through (the ones
// that reach OBS's output), as FFmpeg would print them.
std::mutex ffmpeg_mutex;
std::vector<std::string> ffmpeg_lines;

void capture_ffmpeg(void *avcl, int level, const char *format, va_list args)
{
	if (level > av_log_get_level())
		return;
	char line[2048];
	int print_prefix = 1;
	va_list copy;
	va_copy(copy, args);
	av_log_format_line(avcl, level, format, copy, line, sizeof(line), &print_prefix);
	va_end(copy);
	std::lock_guard<std::mutex> lock(ffmpeg_mutex);
	ffmpeg_lines.emplace_back(line);
}

class LogSecrets : public RuntimeFixture {
protected:
	void SetUp() override
	{
		RuntimeFixture::SetUp();
		av_log_set_callback(capture_ffmpeg);
	}
	void TearDown() override
	{
		av_log_set_callback(av_log_default_callback);
		RuntimeFixture::TearDown();
	}
};

} // namespace

TEST_F(LogSecrets, NoLineThatPrintsADestinationShowsASecret)
{
	nbtest::RtmpServer rtmp;
	ASSERT_TRUE(rtmp.start());
	const std::string passphrase = "phrase-secret-0123";
	nbtest::SrtPeer srt;
	ASSERT_TRUE(srt.start(0, "passphrase=" + passphrase));
	nbtest::MessageBoxWatcher watcher;

	const std::vector<std::string> secrets = {"vuser-secret", "vpass-secret", "vkey-secret", "suser-secret",
						  "spass-secret", passphrase,     "sid-secret"};
	const std::string rtmp_server =
		"rtmp://vuser-secret:vpass-secret@127.0.0.1:" + std::to_string(rtmp.port()) + "/live";
	const std::string srt_server = "srt://suser-secret:spass-secret@127.0.0.1:" + std::to_string(srt.port()) +
				       "?mode=caller&passphrase=" + passphrase + "&streamid=sid-secret";
	use_profile("[VerticalCanvas]\ncanvaswidth=360\ncanvasheight=640\nvideobitrate=800\nencoderpreset=ultrafast\n"
		    "rtmpurl=" +
		    rtmp_server + "\nstreamkey=vkey-secret\n");

	const size_t mark = HostLog::mark();
	ASSERT_TRUE(module_load(runtime));
	EXPECT_TRUE(
		HostLog::contains(tag + "RTMP : rtmp://***@127.0.0.1:" + std::to_string(rtmp.port()) + "/live", mark));

	// RTMP, started with the main stream.
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
	ASSERT_TRUE(rtmp.wait_for_publish("vkey-secret", std::chrono::seconds(90))) << rtmp.error_log();
	EXPECT_TRUE(HostLog::contains(
		tag + "Vertical output starting: rtmp://***@127.0.0.1:" + std::to_string(rtmp.port()) + "/live", mark));
	ASSERT_TRUE(HostLog::wait_for(tag + "mux opened: url=rtmp://***@127.0.0.1:", mark, 60000));

	// New settings for SRT while live, then a stop and a start there.
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].server = srt_server; });
	save_settings(runtime);
	EXPECT_TRUE(HostLog::contains(
		tag + "VerticalOutput config updated (url: srt://***@127.0.0.1:" + std::to_string(srt.port()) +
			"?mode=caller&passphrase=***&streamid=***, preferred_encoder: auto)",
		mark));
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STOPPED);
	VerticalOutput *output = runtime.vertical_output.get();
	ASSERT_NE(output, nullptr);
	ASSERT_TRUE(nbtest::wait_until([&] { return !output->active(); }, std::chrono::seconds(60)));
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
	EXPECT_TRUE(HostLog::contains(tag + "Vertical output starting: srt://***@127.0.0.1:" +
					      std::to_string(srt.port()) + "?mode=caller&passphrase=***&streamid=***",
				      mark));
	ASSERT_TRUE(srt.wait_for_bytes(20000, std::chrono::seconds(90))) << srt.log();
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STOPPED);
	ASSERT_TRUE(nbtest::wait_until([&] { return !output->active(); }, std::chrono::seconds(60)));

	// A destination nothing answers at, which ends with an error box.
	const std::string dead = "srt://127.0.0.1:" + std::to_string(nbtest::free_udp_port()) +
				 "?mode=caller&connect_timeout=500&passphrase=" + passphrase + "&streamid=sid-secret";
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].server = dead; });
	save_settings(runtime);
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
	ASSERT_TRUE(nbtest::wait_until([&] { return !output->active(); }, std::chrono::seconds(90)));
	ASSERT_TRUE(nbtest::drain_posted_events());

	module_unload(runtime);
	EXPECT_TRUE(HostLog::contains(tag + "Unloaded", mark));

	size_t lines = 0;
	for (const std::string &line : HostLog::lines_since(mark)) {
		lines++;
		for (const std::string &secret : secrets)
			EXPECT_EQ(line.find(secret), std::string::npos) << "host log: " << line;
	}
	{
		std::lock_guard<std::mutex> lock(ffmpeg_mutex);
		for (const std::string &line : ffmpeg_lines)
			for (const std::string &secret : secrets)
				EXPECT_EQ(line.find(secret), std::string::npos) << "FFmpeg: " << line;
		std::cout << "searched " << lines << " host log lines and " << ffmpeg_lines.size()
			  << " FFmpeg messages\n";
	}
	for (const nbtest::SeenBox &box : watcher.boxes())
		for (const std::string &secret : secrets)
			EXPECT_EQ(box.text.find(secret), std::string::npos) << "box: " << box.text;
}
