// Twitch's Dual Format in the real OBS, offline: the Twitch service with
// Enhanced Broadcasting on and the vertical canvas picked as its Additional
// Canvas. OBS asks a stand-in configuration service of our own on loopback
// (`--config-url`, tests/support/config-service.py), which answers as the
// real one does: one encoder for each canvas the request lists. FFmpeg's
// RTMP listener receives the Enhanced-RTMP stream and keeps its tracks.
//
// The vertical stream started first, the canvas picked while it runs and the
// main stream started then: OBS leaves the canvas out (it has no mix), and
// the module says so in the log and the dock. Once the vertical stream has
// stopped, the next main stream carries the vertical track, whose pixels
// show the vertical scene's colour. Three relaunches on the saved
// collection follow, each without the host's duplicate-name warning and
// without a mix for the canvas made before the collection loads.

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "obs-app.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"

using namespace std::chrono_literals;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";
const std::string canvas_name = "Nimbrel Vertical";

const std::string not_sent_log = tag + "Enhanced Broadcasting leaves the vertical canvas out of the main stream";
const std::string sent_log = tag + "Enhanced Broadcasting sends the vertical canvas with the main stream";
const std::string not_sent_note =
	tag + "Dock note: Not sent with the main stream: the vertical canvas could not get its picture while the "
	      "vertical stream or recording ran — stop them, then start the main stream";
const std::string sent_note = tag + "Dock note: Also sent with the main stream";
const std::string mix_given = tag + "Vertical canvas given a mix of its own for Enhanced Broadcasting";
const std::string mix_later = tag + "The vertical canvas gets its mix for Enhanced Broadcasting once no output is live";
const std::string duplicate_warning = "duplicate name \"" + canvas_name + "\"";

// A small main canvas (the point is the tracks) and the vertical canvas at
// the size streamers send.
constexpr int main_width = 320, main_height = 180;
constexpr int vertical_width = 1080, vertical_height = 1920;

std::string size_text(int width, int height)
{
	return std::to_string(width) + "x" + std::to_string(height);
}

std::string env_or_empty(const char *name)
{
	const char *value = getenv(name);
	return value ? value : "";
}

std::string artefact_dir()
{
	const std::string binary = env_or_empty("NIMBREL_BINARY_DIR");
	const std::string dir = (binary.empty() ? std::string("/tmp") : binary) + "/test-artefacts/dual-format";
	nbtest::run_command({"mkdir", "-p", dir}, 10s);
	return dir;
}

// A main scene of red, and an OBS scene of green the vertical scene shows.
std::string collection_json()
{
	auto colour = [](const std::string &name, const std::string &uuid, const std::string &abgr) {
		return R"({"id": "color_source_v3", "versioned_id": "color_source_v3", "name": ")" + name +
		       R"(", "uuid": ")" + uuid + R"(", "settings": {"color": )" + abgr +
		       R"(, "width": 1280, "height": 720}, "mixers": 0, "enabled": true})";
	};
	auto scene = [](const std::string &name, const std::string &uuid, const std::string &item,
			const std::string &item_uuid) {
		return R"({"id": "scene", "versioned_id": "scene", "name": ")" + name + R"(", "uuid": ")" + uuid +
		       R"(", "settings": {"items": [{"name": ")" + item + R"(", "source_uuid": ")" + item_uuid +
		       R"(", "visible": true, "locked": false, "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 0.25, "y": 0.25},
       "align": 5, "bounds_type": 0, "id": 1}], "id_counter": 1, "custom_size": false}, "mixers": 0,
       "enabled": true})";
	};
	const std::string p = "d0a1f0a7-0000-4000-8000-0000000000";
	return R"({"name": "NimbrelTest", "current_scene": "Main", "current_program_scene": "Main",
  "scene_order": [{"name": "Main"}, {"name": "Tall"}],
  "sources": [)" +
	       colour("Red", p + "01", "4278190335") + ",\n" + colour("Green", p + "02", "4278255360") + ",\n" +
	       scene("Main", p + "03", "Red", p + "01") + ",\n" + scene("Tall", p + "04", "Green", p + "02") + R"(],
  "groups": [], "transitions": [], "current_transition": "Fade", "transition_duration": 300})";
}

std::string ws(int port, const std::string &request, const std::string &data = "{}")
{
	bool ok = false;
	const std::string out = nbtest::ObsApp::websocket_request(port, request, data, &ok);
	EXPECT_TRUE(ok) << request << ": " << out;
	return out;
}

std::string vendor(int port, const std::string &request)
{
	return ws(port, "CallVendorRequest",
		  R"({"vendorName": "nimbrel-vertical", "requestType": ")" + request + R"(", "requestData": {}})");
}

// The UUIDs of the canvases OBS lists under `name`.
std::vector<std::string> canvas_uuids(int port, const std::string &name, std::string *reply)
{
	*reply = ws(port, "GetCanvasList");
	std::vector<std::string> uuids;
	const std::string needle = "\"canvasName\": \"" + name + "\"";
	for (size_t at = reply->find(needle); at != std::string::npos; at = reply->find(needle, at + 1)) {
		const size_t open = reply->rfind('{', at);
		const size_t key = reply->find("\"canvasUuid\": \"", open);
		if (key == std::string::npos)
			continue;
		const size_t from = key + 15;
		uuids.push_back(reply->substr(from, reply->find('"', from) - from));
	}
	return uuids;
}

size_t count_since(const std::string &log, size_t from, const std::string &needle)
{
	size_t count = 0;
	for (size_t at = log.find(needle, from); at != std::string::npos; at = log.find(needle, at + 1))
		count++;
	return count;
}

// FFmpeg's RTMP listener for one connection, keeping every track as it came.
struct Listener {
	nbtest::ChildProcess process;
	int port = 0;
	std::string file;

	bool start(const std::string &dir, const std::string &name)
	{
		port = nbtest::free_tcp_port();
		file = dir + "/" + name + ".mkv";
		remove(file.c_str());
		const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/app/nimbrel";
		if (!process.start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-listen", "1", "-i",
				    url, "-map", "0", "-c", "copy", "-f", "matroska", file},
				   dir + "/" + name + ".log"))
			return false;
		// Listening once the kernel lists the port (a probe connection
		// would be the one connection it takes).
		return nbtest::wait_until(
			       [&] {
				       const std::string out = nbtest::run_command(
					       {"ss", "-ltnH", "sport = :" + std::to_string(port)}, 10s);
				       return out.find(std::to_string(port)) != std::string::npos || !process.running();
			       },
			       30s) &&
		       process.running();
	}
	std::string ingest() const { return "rtmp://127.0.0.1:" + std::to_string(port) + "/app"; }
	size_t bytes() const { return nbtest::read_file(file).size(); }
};

// The video streams of a file as "WxH", in order.
std::vector<std::string> video_sizes(const nbtest::MediaInfo &info)
{
	std::vector<std::string> out;
	for (const nbtest::ProbedStream &s : info.streams)
		if (s.codec_type == "video")
			out.push_back(std::to_string(s.width) + "x" + std::to_string(s.height));
	return out;
}

std::string joined(const std::vector<std::string> &items)
{
	std::string out;
	for (const std::string &item : items)
		out += (out.empty() ? "" : ", ") + item;
	return out;
}

// The `index`-th video track of a file into a file of its own.
std::string video_track(const std::string &file, int index, const std::string &out)
{
	int status = -1;
	nbtest::run_command({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", file, "-map",
			     "0:v:" + std::to_string(index), "-c", "copy", out},
			    60s, &status);
	return status == 0 ? out : std::string();
}

} // namespace

TEST(DualFormatApp, TheVerticalCanvasRidesTheMainStreamOnlyWhenItHasItsPicture)
{
	const std::string dir = artefact_dir();
	const std::string source = env_or_empty("NIMBREL_SOURCE_DIR");

	// The stand-in configuration service.
	nbtest::TempDir work("nimbrel-dual-format");
	const std::string ingest_file = work.file("ingest"), requests = work.file("requests.jsonl");
	ASSERT_TRUE(nbtest::write_file(ingest_file, "rtmp://127.0.0.1:1/app\n"));
	ASSERT_TRUE(nbtest::write_file(requests, ""));
	const int service_port = nbtest::free_tcp_port();
	nbtest::ChildProcess service;
	ASSERT_TRUE(service.start({"python3", source + "/tests/support/config-service.py", std::to_string(service_port),
				   ingest_file, requests},
				  work.file("service.log")));
	ASSERT_TRUE(nbtest::wait_for_text(work.file("service.log"), "listening", 30s))
		<< nbtest::read_file(work.file("service.log"));

	// The vertical stream's own destination.
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	const int ws_port = nbtest::free_tcp_port();
	app.enable_websocket(ws_port);
	options.video_width = main_width;
	options.video_height = main_height;
	options.collection_json = collection_json();
	options.profile_ini_extra = "\n[Output]\nMode=Simple\nDynamicBitrate=false\n\n[SimpleOutput]\nVBitrate=300\n"
				    "Preset=ultrafast\n\n[Stream1]\nEnableMultitrackVideo=true\n";
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
				     "\nstreamkey=vkey\nvideobitrate=300\nencoderpreset=ultrafast\ncanvaswidth=" +
				     std::to_string(vertical_width) +
				     "\ncanvasheight=" + std::to_string(vertical_height) +
				     "\nautostartwithmain=false\n";
	options.extra_args = {"--websocket_port", std::to_string(ws_port), "--config-url",
			      "http://127.0.0.1:" + std::to_string(service_port) + "/"};
	const std::string profile = app.config_dir() + "/basic/profiles/" + options.profile;
	nbtest::run_command({"mkdir", "-p", profile, app.module_config_dir()}, 10s);
	nbtest::write_file(profile + "/service.json", "{\"type\": \"rtmp_common\", \"settings\": {\"service\": "
						      "\"Twitch\", \"server\": \"auto\", \"key\": \"nimbrel\"}}\n");
	// The vertical scene shows the OBS scene of green.
	nbtest::write_file(app.module_config_dir() + "/settings-global.ini",
			   "[Scenes]\ncount=1\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Tall\n");

	auto started = [&](size_t before) {
		return nbtest::wait_until(
			       [&] {
				       return (app.count_in_log(tag + "Vertical Canvas dock registered") > before &&
					       app.count_in_log("==== Startup complete") > before) ||
					      !app.running();
			       },
			       240s) &&
		       app.running();
	};
	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(started(0)) << app.log();

	std::string reply;
	const std::vector<std::string> ours = canvas_uuids(ws_port, canvas_name, &reply);
	ASSERT_EQ(ours.size(), 1u) << reply;
	const std::string uuid = ours.front();
	EXPECT_EQ(reply.find("(loading)"), std::string::npos) << reply;

	auto main_stream = [&](Listener &listener, const std::string &name, const std::string &expected_log) {
		SCOPED_TRACE(name);
		ASSERT_TRUE(listener.start(dir, name)) << nbtest::read_file(dir + "/" + name + ".log");
		ASSERT_TRUE(nbtest::write_file(ingest_file, listener.ingest() + "\n"));
		const size_t mark = app.log().size();
		const size_t stops = app.count_in_log("==== Streaming Stop");
		ws(ws_port, "StartStream");
		ASSERT_TRUE(nbtest::wait_until([&] { return app.logged_since(mark, expected_log); }, 60s))
			<< app.log().substr(mark);
		// A few seconds of every track.
		ASSERT_TRUE(nbtest::wait_until(
			[&] { return listener.bytes() >= 96 * 1024 || !listener.process.running(); }, 60s));
		ws(ws_port, "StopStream");
		EXPECT_TRUE(nbtest::wait_until([&] { return app.count_in_log("==== Streaming Stop") > stops; }, 60s));
		EXPECT_TRUE(listener.process.wait_exit(60s)) << nbtest::read_file(dir + "/" + name + ".log");
	};

	// The vertical stream first, the canvas picked while it runs.
	vendor(ws_port, "StartStream");
	ASSERT_TRUE(server.wait_for_publish("vkey", 60s)) << server.error_log();
	size_t mark = app.log().size();
	ws(ws_port, "SetProfileParameter",
	   R"({"parameterCategory": "Stream1", "parameterName": "MultitrackExtraCanvas", "parameterValue": ")" + uuid +
		   "\"}");
	ASSERT_TRUE(nbtest::wait_until([&] { return app.logged_since(mark, mix_later); }, 30s))
		<< app.log().substr(mark);

	// The main stream then: OBS lists the main canvas alone, and the module
	// claims nothing.
	{
		Listener first;
		mark = app.log().size();
		ASSERT_NO_FATAL_FAILURE(main_stream(first, "own-stream-first", not_sent_log));
		const std::string log = app.log();
		EXPECT_EQ(count_since(log, mark, not_sent_log), 1u);
		EXPECT_EQ(count_since(log, mark, not_sent_note), 1u) << log.substr(mark);
		EXPECT_EQ(count_since(log, mark, sent_log), 0u);
		EXPECT_EQ(count_since(log, mark, sent_note), 0u);
		const nbtest::MediaInfo info = nbtest::probe_media(first.file);
		ASSERT_TRUE(info.ok) << first.file;
		EXPECT_EQ(joined(video_sizes(info)), size_text(main_width, main_height));
	}

	// The vertical stream stops: the canvas gets its mix there, and the next
	// main stream carries it.
	mark = app.log().size();
	vendor(ws_port, "StopStream");
	ASSERT_TRUE(nbtest::wait_until([&] { return app.logged_since(mark, mix_given); }, 30s))
		<< app.log().substr(mark);
	{
		Listener second;
		mark = app.log().size();
		ASSERT_NO_FATAL_FAILURE(main_stream(second, "dual-format", sent_log));
		const std::string log = app.log();
		EXPECT_EQ(count_since(log, mark, sent_note), 1u) << log.substr(mark);
		EXPECT_EQ(count_since(log, mark, not_sent_log), 0u);
		const nbtest::MediaInfo info = nbtest::probe_media(second.file);
		ASSERT_TRUE(info.ok) << second.file;
		ASSERT_EQ(joined(video_sizes(info)),
			  size_text(main_width, main_height) + ", " + size_text(vertical_width, vertical_height));

		const std::string tall = video_track(second.file, 1, dir + "/vertical-track.mkv");
		ASSERT_FALSE(tall.empty());
		EXPECT_EQ(nbtest::decode_errors(tall), "");
		const nbtest::RgbFrame frame = nbtest::decode_frame_rgb(tall, 15);
		ASSERT_EQ(frame.width, vertical_width);
		double r = 0, g = 0, b = 0;
		frame.mean(r, g, b);
		EXPECT_TRUE(g > 180 && r < 70 && b < 70) << "the vertical track shows " << r << "," << g << "," << b;
		const nbtest::RgbFrame wide = nbtest::decode_frame_rgb(second.file, 15);
		wide.mean(r, g, b);
		EXPECT_TRUE(r > 180 && g < 70 && b < 70) << "the main track shows " << r << "," << g << "," << b;
	}
	// What OBS asked: the main canvas alone, then both.
	{
		std::istringstream lines(nbtest::read_file(requests));
		std::vector<size_t> listed;
		for (std::string line; std::getline(lines, line);) {
			size_t n = 0;
			for (size_t at = line.find("\"canvas_width\""); at != std::string::npos;
			     at = line.find("\"canvas_width\"", at + 1))
				n++;
			listed.push_back(n);
		}
		EXPECT_EQ(listed, (std::vector<size_t>{1, 2})) << nbtest::read_file(requests);
	}

	// Relaunched on the saved collection: the canvas made before it loads
	// gets neither the saved name nor a mix, and the saved one comes back.
	for (int run = 1; run <= 3; run++) {
		SCOPED_TRACE("relaunch " + std::to_string(run));
		const size_t before = app.count_in_log(tag + "Vertical Canvas dock registered");
		ASSERT_TRUE(app.quit(120s));
		mark = app.log().size();
		options.keep_home_files = true;
		ASSERT_TRUE(app.start(options));
		ASSERT_TRUE(started(before)) << app.log().substr(mark);
		const std::string log = app.log();
		EXPECT_EQ(count_since(log, mark, duplicate_warning), 0u) << log.substr(mark);
		EXPECT_EQ(count_since(log, mark, mix_given), 0u) << log.substr(mark);
		EXPECT_EQ(count_since(log, mark,
				      tag + "Vertical canvas '" + canvas_name + "' taken back from the scene"),
			  1u)
			<< log.substr(mark);
		EXPECT_EQ(canvas_uuids(ws_port, canvas_name, &reply), std::vector<std::string>{uuid}) << reply;
		EXPECT_EQ(reply.find("(loading)"), std::string::npos) << reply;
	}
	EXPECT_TRUE(app.quit(120s));
	nbtest::write_file(dir + "/obs.log", app.log());
	service.stop();
	server.stop();
}
