// The vertical canvas following the main canvas's program scene in the real
// OBS application, driven through obs-websocket: SetCurrentProgramScene to a
// scene a vertical scene follows makes that vertical scene active (the
// vendor's GetStatus and its canvas's GetSceneList say so), one no vertical
// scene follows leaves it alone, and in studio mode the preview's scene
// changes nothing until it goes to the program.

#include <string>

#include <gtest/gtest.h>

#include "obs-app.hpp"
#include "process.hpp"

using namespace std::chrono_literals;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

std::string scene_json(const std::string &name, const std::string &uuid)
{
	return R"({"id": "scene", "versioned_id": "scene", "name": ")" + name + R"(", "uuid": ")" + uuid +
	       R"(", "settings": {"items": [], "id_counter": 0, "custom_size": false}, "mixers": 0, "enabled": true})";
}

// Three main scenes, the first on the program.
std::string collection_json()
{
	return R"({"name": "NimbrelTest", "current_scene": "Just Chatting", "current_program_scene": "Just Chatting",
  "scene_order": [{"name": "Just Chatting"}, {"name": "Gameplay"}, {"name": "BRB"}],
  "sources": [)" +
	       scene_json("Just Chatting", "7a2e0c11-0000-4000-8000-000000000001") + ",\n" +
	       scene_json("Gameplay", "7a2e0c11-0000-4000-8000-000000000002") + ",\n" +
	       scene_json("BRB", "7a2e0c11-0000-4000-8000-000000000003") + R"(],
  "groups": [], "transitions": [], "current_transition": "Fade", "transition_duration": 300})";
}

// "Chat" follows Just Chatting, "Play" follows Gameplay (by its UUID), and
// "Spare" follows none; nothing follows BRB.
const std::string vertical_scenes = "[Scenes]\ncount=3\nactivescene=Chat\n"
				    "scene_0_name=Chat\nscene_0_source=Just Chatting\nscene_0_follow=Just Chatting\n"
				    "scene_1_name=Play\nscene_1_source=Gameplay\nscene_1_follow=Gameplay\n"
				    "scene_1_follow_uuid=7a2e0c11-0000-4000-8000-000000000002\n"
				    "scene_2_name=Spare\nscene_2_source=BRB\n";

bool has(const std::string &text, const std::string &needle)
{
	return text.find(needle) != std::string::npos;
}

std::string vendor_status(int port)
{
	bool ok = false;
	return nbtest::ObsApp::websocket_request(
		port, "CallVendorRequest",
		R"({"vendorName": "nimbrel-vertical", "requestType": "GetStatus", "requestData": {}})", &ok);
}

bool request(int port, const std::string &type, const std::string &data, std::string *reply = nullptr)
{
	bool ok = false;
	const std::string out = nbtest::ObsApp::websocket_request(port, type, data, &ok);
	if (reply)
		*reply = out;
	return ok;
}

// Until the vendor reports `scene` as the vertical canvas's active scene.
bool wait_for_active(int port, const std::string &scene, std::string *last)
{
	return nbtest::wait_until(
		[&] {
			*last = vendor_status(port);
			return has(*last, "\"activeScene\": \"" + scene + "\"");
		},
		30s);
}

// Our canvas's UUID, from GetCanvasList.
std::string vertical_canvas_uuid(int port)
{
	std::string reply;
	if (!request(port, "GetCanvasList", "{}", &reply))
		return {};
	const size_t name = reply.find("\"canvasName\": \"Nimbrel Vertical\"");
	if (name == std::string::npos)
		return {};
	const size_t object = reply.rfind('{', name);
	const size_t key = reply.find("\"canvasUuid\": \"", object);
	if (key == std::string::npos)
		return {};
	const size_t from = key + std::string("\"canvasUuid\": \"").size();
	return reply.substr(from, reply.find('"', from) - from);
}

} // namespace

TEST(FollowApp, TheVerticalCanvasFollowsTheProgramScene)
{
	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	const int port = nbtest::free_tcp_port();
	app.enable_websocket(port);
	options.extra_args = {"--websocket_port", std::to_string(port)};
	options.collection_json = collection_json();
	options.module_profile_ini = "[VerticalCanvas]\nautostartwithmain=false\n";
	nbtest::run_command({"mkdir", "-p", app.module_config_dir()}, 10s);
	ASSERT_TRUE(nbtest::write_file(app.module_config_dir() + "/settings-global.ini", vertical_scenes));
	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s)) << app.log();

	std::string status;
	ASSERT_TRUE(wait_for_active(port, "Chat", &status)) << status;

	// A followed scene on the program: its vertical scene becomes active.
	ASSERT_TRUE(request(port, "SetCurrentProgramScene", R"({"sceneName": "Gameplay"})"));
	EXPECT_TRUE(wait_for_active(port, "Play", &status)) << status << "\n" << app.log();
	EXPECT_TRUE(app.wait_for_log(
		tag + "Program scene 'Gameplay' — switching to the vertical scene that follows it: 'Play'", 30s));
	const std::string canvas = vertical_canvas_uuid(port);
	ASSERT_FALSE(canvas.empty());
	std::string scenes;
	ASSERT_TRUE(request(port, "GetSceneList", "{\"canvasUuid\": \"" + canvas + "\"}", &scenes)) << scenes;
	// The canvas's channel holds the vertical transition, not a scene:
	// obs-websocket names no current program scene for it, only its scenes.
	EXPECT_TRUE(has(scenes, "\"sceneName\": \"Play\"")) << scenes;

	// A scene no one follows, then a followed one: the first changes
	// nothing (the host handles its switches in order).
	ASSERT_TRUE(request(port, "SetCurrentProgramScene", R"({"sceneName": "BRB"})"));
	ASSERT_TRUE(request(port, "SetCurrentProgramScene", R"({"sceneName": "Just Chatting"})"));
	EXPECT_TRUE(wait_for_active(port, "Chat", &status)) << status;
	EXPECT_FALSE(app.logged_since(0, tag + "Program scene 'BRB'"));

	// Studio mode: the preview's scene is not followed, the program's is.
	ASSERT_TRUE(request(port, "SetStudioModeEnabled", R"({"studioModeEnabled": true})"));
	std::string studio;
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			return request(port, "GetStudioModeEnabled", "{}", &studio) &&
			       has(studio, "\"studioModeEnabled\": true");
		},
		30s))
		<< studio;
	ASSERT_TRUE(request(port, "SetCurrentPreviewScene", R"({"sceneName": "Gameplay"})"));
	ASSERT_TRUE(request(port, "SetCurrentProgramScene", R"({"sceneName": "BRB"})"));
	ASSERT_TRUE(request(port, "SetCurrentProgramScene", R"({"sceneName": "Gameplay"})"));
	EXPECT_TRUE(wait_for_active(port, "Play", &status)) << status;
	EXPECT_EQ(app.count_in_log(tag + "Program scene 'Gameplay'"), 2u) << app.log();

	EXPECT_TRUE(app.quit(120s));
}
