// The real OBS application quit again and again at chosen moments of its
// life with the module, on a scene collection whose vertical scenes show a
// colour source ("Green") directly and inside an OBS scene: as the module
// loads, while the first collection loads, with the vertical stream live, with
// the vertical recording running, and right after a scene collection switch.
// Each quit must end OBS by itself with status 0, no "Not all sources were
// cleared" in its log and no more memory leaks than OBS reports at the same
// moment without the module. Not part of the test run: `./run stress`.
//
// NIMBREL_STRESS_QUITS (default 50) is how many quits with the module, spread
// evenly over the moments; the baseline is the median of three quits per
// moment without it (OBS's own count varies from quit to quit).
// Every failed quit leaves its OBS log (and a core file, when one was
// written) in <build>/shutdown-stress/; NIMBREL_STRESS_KEEP_LOGS keeps every
// log, NIMBREL_STRESS_MODULE names another build of the module to run and
// NIMBREL_STRESS_OUT another folder for the evidence.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "obs-app.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"

using namespace std::chrono_literals;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

enum class Moment { module_load, collection_load, stream_live, recording, after_switch };

const Moment all_moments[] = {Moment::module_load, Moment::collection_load, Moment::stream_live, Moment::recording,
			      Moment::after_switch};

const char *moment_name(Moment moment)
{
	switch (moment) {
	case Moment::module_load:
		return "module loading";
	case Moment::collection_load:
		return "collection loading";
	case Moment::stream_live:
		return "vertical stream live";
	case Moment::recording:
		return "vertical recording";
	case Moment::after_switch:
		return "after collection switch";
	}
	return "?";
}

// A collection of two OBS scenes: "Main" showing the colour source "Green",
// and "Other", the current one. Each collection has UUIDs of its own. The
// host keeps its sources in the order they were loaded and removes them in
// that order at its clear: `other_first` loads "Other" before "Main" and
// "Green", the other way round otherwise.
std::string collection_json(const std::string &name, const std::string &uuid_prefix, bool other_first)
{
	const std::string green_uuid = uuid_prefix + "-0000-4000-8000-000000000001";
	const std::string main_uuid = uuid_prefix + "-0000-4000-8000-000000000002";
	const std::string other_uuid = uuid_prefix + "-0000-4000-8000-000000000003";
	const std::string green = R"({"id": "color_source_v3", "versioned_id": "color_source_v3", "name": "Green",
     "uuid": ")" + green_uuid + R"(",
     "settings": {"color": 4278255360, "width": 1280, "height": 720}, "mixers": 0, "enabled": true})";
	const std::string main = R"({"id": "scene", "versioned_id": "scene", "name": "Main", "uuid": ")" + main_uuid +
				 R"(",
     "settings": {"items": [{"name": "Green", "source_uuid": ")" +
				 green_uuid + R"(", "visible": true, "locked": false,
       "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "align": 5, "bounds_type": 0, "id": 1}],
       "id_counter": 1, "custom_size": false}, "mixers": 0, "enabled": true})";
	const std::string other =
		R"({"id": "scene", "versioned_id": "scene", "name": "Other", "uuid": ")" + other_uuid + R"(",
     "settings": {"items": [], "id_counter": 0, "custom_size": false}, "mixers": 0, "enabled": true})";
	const std::string sources = other_first ? other + ",\n" + main + ",\n" + green
						: green + ",\n" + main + ",\n" + other;
	return R"({"name": ")" + name + R"(", "current_scene": "Other", "current_program_scene": "Other",
  "scene_order": [{"name": "Main"}, {"name": "Other"}],
  "sources": [)" +
	       sources +
	       R"(],
  "groups": [], "transitions": [], "current_transition": "Fade", "transition_duration": 300})";
}

// The vertical scenes: "Solo" (active) shows "Green" itself, "Tall" the OBS
// scene "Main" that holds it.
const char *const scene_list = "[Scenes]\ncount=2\nactivescene=Solo\nscene_0_name=Solo\nscene_0_source=Green\n"
			       "scene_1_name=Tall\nscene_1_source=Main\n";

std::string vendor(int port, const std::string &request, bool *ok)
{
	return nbtest::ObsApp::websocket_request(
		port, "CallVendorRequest",
		R"({"vendorName": "nimbrel-vertical", "requestType": ")" + request + R"(", "requestData": {}})", ok);
}

// What one quit left.
struct Outcome {
	bool reached = false; // the moment came (else: why not in `note`)
	bool ended_in_time = false;
	int status = -1; // as waitpid
	bool not_all_cleared = false;
	long leaks = -1; // OBS's "Number of memory leaks", -1 when not logged
	std::string note;

	bool crashed() const { return !ended_in_time || !WIFEXITED(status) || WEXITSTATUS(status) != 0; }
};

long leaks_in(const std::string &log)
{
	static const std::regex line("Number of memory leaks: (-?[0-9]+)");
	std::smatch match;
	if (!std::regex_search(log, match, line))
		return -1;
	return std::stol(match[1]);
}

std::string describe_status(const Outcome &outcome)
{
	if (!outcome.ended_in_time)
		return "did not end in time";
	if (WIFSIGNALED(outcome.status))
		return std::string("signal ") + std::to_string(WTERMSIG(outcome.status)) +
		       (WCOREDUMP(outcome.status) ? " (core dumped)" : "");
	if (WIFEXITED(outcome.status))
		return "rc " + std::to_string(WEXITSTATUS(outcome.status));
	return "status " + std::to_string(outcome.status);
}

// Where failed quits leave their evidence: NIMBREL_STRESS_OUT, else
// <build>/shutdown-stress.
std::string evidence_dir()
{
	if (const char *out = getenv("NIMBREL_STRESS_OUT"))
		return out;
	const char *build = getenv("NIMBREL_BINARY_DIR");
	return build ? std::string(build) + "/shutdown-stress" : "";
}

class ShutdownStress {
public:
	explicit ShutdownStress(nbtest::RtmpServer &server) : server_(server) {}

	Outcome run(Moment moment, bool with_module, int round)
	{
		Outcome outcome;
		nbtest::ObsApp app;
		nbtest::TempDir recordings("nimbrel-stress-rec");
		const int ws_port = nbtest::free_tcp_port();
		const std::string key = "vkey-stress-" + std::to_string(round);
		nbtest::ObsApp::Options options;
		options.install_module = with_module;
		// Another build of the module to compare with (e.g. an earlier one).
		if (const char *other = getenv("NIMBREL_STRESS_MODULE"))
			options.module_binary = other;
		options.collection = "Alpha";
		// Every other round with the sources in the other order.
		const bool other_first = round % 2 == 1;
		options.collection_json = collection_json("Alpha", "a1a1a1a1", other_first);
		options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server_.server_url() +
					     "\nstreamkey=" + key +
					     "\nvideobitrate=800\nencoderpreset=ultrafast\ncanvaswidth=360\n"
					     "canvasheight=640\nautostartwithmain=false\n";
		options.profile_ini_extra =
			"\n[Output]\nMode=Simple\nFilenameFormatting=take\n\n[SimpleOutput]\nFilePath=" +
			recordings.path() + "\nRecFormat2=mkv\nVBitrate=800\nPreset=ultrafast\n";
		options.user_general_extra = "ConfirmOnExit=false\n";
		options.extra_args = {"--websocket_port", std::to_string(ws_port)};
		nbtest::run_command({"mkdir", "-p", app.config_dir() + "/basic/scenes", app.module_config_dir(),
				     app.profile_dir()},
				    10s);
		app.enable_websocket(ws_port);
		nbtest::write_file(app.config_dir() + "/basic/scenes/Beta.json",
				   collection_json("Beta", "b2b2b2b2", other_first));
		nbtest::write_file(app.profile_dir() + "/service.json",
				   "{\"type\":\"rtmp_custom\",\"settings\":{\"server\":\"" + server_.server_url() +
					   "\",\"key\":\"main-" + std::to_string(round) + "\",\"use_auth\":false}}\n");
		nbtest::write_file(app.module_config_dir() + "/settings-global.ini", scene_list);

		if (!app.start(options)) {
			outcome.note = "OBS did not start";
			return outcome;
		}
		outcome.reached = reach(app, moment, with_module, ws_port, key, recordings.path(), outcome.note);
		outcome.ended_in_time = app.quit(120s);
		outcome.status = app.exit_status();
		const std::string log = app.log();
		outcome.not_all_cleared = log.find("Not all sources were cleared") != std::string::npos;
		outcome.leaks = leaks_in(log);
		if (keep_all_logs_ || outcome.crashed() || outcome.not_all_cleared || !outcome.reached ||
		    (with_module && (outcome.leaks < 0 || outcome.leaks > baseline_[moment])))
			keep_evidence(app, moment, with_module, round);
		return outcome;
	}

	void set_baseline(Moment moment, long leaks) { baseline_[moment] = leaks; }

private:
	// Waits for the moment to quit at; false (with why) when it never came.
	bool reach(nbtest::ObsApp &app, Moment moment, bool with_module, int ws_port, const std::string &key,
		   const std::string &recordings, std::string &why)
	{
		bool ok = false;
		switch (moment) {
		case Moment::module_load:
			// Without the module: the first module of the host's that logs
			// as it loads.
			if (app.wait_for_log(with_module ? tag + "Loading version" : "[obs-websocket]", 240s))
				return true;
			why = "no module load line";
			return false;
		case Moment::collection_load:
			// The first thing the host's load of a collection does.
			if (app.wait_for_log("All scene data cleared", 240s))
				return true;
			why = "no collection load";
			return false;
		default:
			break;
		}
		// The host logs its end of start-up before the collection has loaded;
		// without the module, the list of loaded scenes ends the load.
		const std::string ready = with_module ? tag + "Vertical Canvas dock registered" : "Loaded scenes:";
		if (!app.wait_for_log(ready, 240s)) {
			why = "OBS did not finish starting";
			return false;
		}
		switch (moment) {
		case Moment::stream_live:
			// Without the module: the main stream.
			if (with_module)
				vendor(ws_port, "StartStream", &ok);
			else
				nbtest::ObsApp::websocket_request(ws_port, "StartStream", "{}", &ok);
			if (!ok) {
				why = "the stream did not start";
				return false;
			}
			if (server_.wait_for_recording(with_module ? key : "main-" + key.substr(key.rfind('-') + 1),
						       100000, 120s))
				return true;
			why = "the stream never reached the server";
			return false;
		case Moment::recording: {
			if (with_module)
				vendor(ws_port, "StartRecord", &ok);
			else
				nbtest::ObsApp::websocket_request(ws_port, "StartRecord", "{}", &ok);
			if (!ok) {
				why = "the recording did not start";
				return false;
			}
			const std::string file = recordings + (with_module ? "/take-vertical.mkv" : "/take.mkv");
			if (nbtest::wait_until(
				    [&] {
					    std::error_code error;
					    return std::filesystem::file_size(file, error) > 50000 && !error;
				    },
				    120s))
				return true;
			why = "the recording did not grow";
			return false;
		}
		case Moment::after_switch: {
			const std::string loaded = with_module ? tag + "Scene collection loaded —"
							       : "Switched to scene collection 'Beta'";
			const size_t before = app.count_in_log(loaded);
			nbtest::ObsApp::websocket_request(ws_port, "SetCurrentSceneCollection",
							  R"({"sceneCollectionName": "Beta"})", &ok);
			if (!ok) {
				why = "the switch was refused";
				return false;
			}
			if (nbtest::wait_until([&] { return app.count_in_log(loaded) > before || !app.running(); },
					       120s) &&
			    app.count_in_log(loaded) > before)
				return true;
			why = "the switch did not complete";
			return false;
		}
		default:
			return false;
		}
	}

	void keep_evidence(const nbtest::ObsApp &app, Moment moment, bool with_module, int round)
	{
		const std::string dir = evidence_dir();
		if (dir.empty())
			return;
		std::error_code error;
		std::filesystem::create_directories(dir, error);
		std::string base = dir + "/" + std::to_string(round) + "-" + (with_module ? "module" : "baseline") +
				   "-" + std::to_string(static_cast<int>(moment));
		nbtest::write_file(base + ".log", app.log());
		// OBS's crash handler's reports, and a core file in our folder.
		const std::string crashes = app.config_dir() + "/crashes";
		if (std::filesystem::exists(crashes, error))
			std::filesystem::copy(crashes, base + "-crashes", std::filesystem::copy_options::recursive,
					      error);
		if (std::filesystem::exists("core", error))
			std::filesystem::rename("core", base + ".core", error);
	}

	nbtest::RtmpServer &server_;
	std::map<Moment, long> baseline_;
	const bool keep_all_logs_ = getenv("NIMBREL_STRESS_KEEP_LOGS") != nullptr;
};

struct Tally {
	int quits = 0;
	int not_reached = 0;
	int crashes = 0;
	int not_all_cleared = 0;
	int over_baseline = 0;
	long leaks_min = -1;
	long leaks_max = -1;
	long baseline = -1;
};

} // namespace

TEST(ShutdownStress, EveryQuitEndsCleanlyAtEveryMoment)
{
	// A core file of a crash lands in the working folder, the build's own.
	struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
	setrlimit(RLIMIT_CORE, &unlimited);
	if (const std::string dir = evidence_dir(); !dir.empty()) {
		std::filesystem::create_directories(dir);
		ASSERT_EQ(chdir(dir.c_str()), 0);
	}
	const char *count_text = getenv("NIMBREL_STRESS_QUITS");
	const int quits = count_text && atoi(count_text) > 0 ? atoi(count_text) : 50;

	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	ShutdownStress stress(server);
	std::map<Moment, Tally> tally;
	int round = 0;

	// OBS's own leaks at each moment, without the module: the median of a
	// few quits, as one quit can report more or fewer than OBS usually does.
	constexpr int baseline_quits = 3;
	for (Moment moment : all_moments) {
		std::vector<long> counts;
		for (int i = 0; i < baseline_quits; i++) {
			const Outcome outcome = stress.run(moment, false, round++);
			printf("[ baseline ] %-24s %s, leaks %ld%s%s\n", moment_name(moment),
			       describe_status(outcome).c_str(), outcome.leaks,
			       outcome.reached ? "" : ", not reached: ", outcome.note.c_str());
			fflush(stdout);
			EXPECT_TRUE(outcome.reached) << moment_name(moment) << ": " << outcome.note;
			EXPECT_FALSE(outcome.crashed()) << "OBS without the module: " << describe_status(outcome);
			counts.push_back(std::max(outcome.leaks, 0L));
		}
		std::sort(counts.begin(), counts.end());
		tally[moment].baseline = counts[counts.size() / 2];
		stress.set_baseline(moment, tally[moment].baseline);
	}

	for (int i = 0; i < quits; i++) {
		const Moment moment = all_moments[i % std::size(all_moments)];
		const Outcome outcome = stress.run(moment, true, round++);
		Tally &t = tally[moment];
		t.quits++;
		t.not_reached += !outcome.reached;
		t.crashes += outcome.crashed();
		t.not_all_cleared += outcome.not_all_cleared;
		const bool over = outcome.leaks < 0 || outcome.leaks > std::max(t.baseline, 0L);
		t.over_baseline += over;
		if (outcome.leaks >= 0) {
			t.leaks_min = t.leaks_min < 0 ? outcome.leaks : std::min(t.leaks_min, outcome.leaks);
			t.leaks_max = std::max(t.leaks_max, outcome.leaks);
		}
		const bool failed = !outcome.reached || outcome.crashed() || outcome.not_all_cleared || over;
		printf("[ quit %2d  ] %-24s %s, leaks %ld%s%s%s\n", i + 1, moment_name(moment),
		       describe_status(outcome).c_str(), outcome.leaks,
		       outcome.not_all_cleared ? ", NOT ALL SOURCES CLEARED" : "",
		       outcome.reached ? "" : ", not reached: ", outcome.note.c_str());
		fflush(stdout);
		EXPECT_FALSE(failed) << "quit " << i + 1 << " (" << moment_name(moment) << ")";
	}

	printf("\n%-24s %6s %11s %8s %15s %13s %9s %9s\n", "moment", "quits", "not reached", "crashes",
	       "not all cleared", "leaks min-max", "baseline", "over base");
	for (Moment moment : all_moments) {
		const Tally &t = tally[moment];
		const std::string range = std::to_string(t.leaks_min) + "-" + std::to_string(t.leaks_max);
		printf("%-24s %6d %11d %8d %15d %13s %9ld %9d\n", moment_name(moment), t.quits, t.not_reached,
		       t.crashes, t.not_all_cleared, range.c_str(), t.baseline, t.over_baseline);
	}
	fflush(stdout);
}
