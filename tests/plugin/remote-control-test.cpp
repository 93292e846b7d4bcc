// The module's hotkeys in a real libobs with the runtime: registered with
// the host at post-load (and nothing of obs-websocket when it is absent),
// one per vertical scene kept in step as scenes are added, renamed and
// removed, gone and back with their bindings across a runtime rebuild, fired
// through the host's routed callbacks, saved to the global file and
// unregistered at unload.

#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <obs.hpp>
#include <util/config-file.h>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "plugin/scene-list-store.hpp"
#include "control/control-center.hpp"
#include "message-box-watcher.hpp"
#include "obs-host.hpp"
#include "plugin/control-wiring.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "runtime-fixture.hpp"

using namespace std::chrono_literals;
using nbtest::HostLog;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// The host's hotkeys of this module: name → (id, description).
struct HostHotkey {
	obs_hotkey_id id;
	std::string description;
};
std::map<std::string, HostHotkey> module_hotkeys()
{
	std::map<std::string, HostHotkey> found;
	obs_enum_hotkeys(
		[](void *data, obs_hotkey_id id, obs_hotkey_t *key) {
			const std::string name = obs_hotkey_get_name(key);
			if (name.rfind("NimbrelVertical.", 0) == 0)
				(*static_cast<std::map<std::string, HostHotkey> *>(data))[name] = {
					id, obs_hotkey_get_description(key)};
			return true;
		},
		&found);
	return found;
}

size_t binding_count(obs_hotkey_id id)
{
	OBSDataArrayAutoRelease bindings = obs_hotkey_save(id);
	return obs_data_array_count(bindings);
}

class RemoteControl : public RuntimeFixture {
protected:
	void SetUp() override
	{
		RuntimeFixture::SetUp();
		scene = obs_scene_create("Gameplay");
		ensure_parent_directory(global_path());
		ASSERT_TRUE(nbtest::write_file(global_path(), "[Scenes]\ncount=2\nactivescene=Tall\nscene_0_name=Tall\n"
							      "scene_0_source=Gameplay\nscene_1_name=Spare\n"));
		reopen_global();
		use_no_profile();
		build();
		obs_hotkey_enable_callback_rerouting(true);
	}
	void TearDown() override
	{
		end_remote_control(runtime);
		obs_hotkey_enable_callback_rerouting(false);
		RuntimeFixture::TearDown();
		if (scene)
			obs_source_remove(obs_scene_get_source(scene));
	}

	void build()
	{
		ASSERT_TRUE(create_runtime_from_current_profile(runtime));
		restore_scene_list(runtime);
	}
	VerticalCanvas &canvas() { return *runtime.vertical_canvas; }

	bool wait_for_hotkeys(const std::function<bool(const std::map<std::string, HostHotkey> &)> &condition)
	{
		return nbtest::pump_until([&]() { return condition(module_hotkeys()); }, 60s);
	}
	std::string active_scene() { return canvas().active_scene_name(); }
	void fire(const std::string &name)
	{
		const auto hotkeys = module_hotkeys();
		ASSERT_TRUE(hotkeys.count(name)) << name;
		obs_hotkey_trigger_routed_callback(hotkeys.at(name).id, true);
		obs_hotkey_trigger_routed_callback(hotkeys.at(name).id, false);
	}

	OBSSceneAutoRelease scene;
};

} // namespace

TEST_F(RemoteControl, SceneHotkeysFollowTheListAndKeepTheirBindings)
{
	size_t mark = HostLog::mark();
	start_remote_control(runtime);
	EXPECT_EQ(HostLog::count(tag + "obs-websocket not found — no vendor requests or events", mark), 1u);
	EXPECT_EQ(HostLog::count("obs-websocket vendor", mark), 0u);

	// The fixed four at once, one per restored scene on the first look.
	ASSERT_TRUE(wait_for_hotkeys([](const auto &h) { return h.count("NimbrelVertical.Scene.Spare") == 1; }));
	auto hotkeys = module_hotkeys();
	const std::map<std::string, std::string> expected = {
		{"NimbrelVertical.StartStream", "Start vertical stream"},
		{"NimbrelVertical.StopStream", "Stop vertical stream"},
		{"NimbrelVertical.NextScene", "Next vertical scene"},
		{"NimbrelVertical.PreviousScene", "Previous vertical scene"},
		{"NimbrelVertical.Scene.Tall", "Switch vertical scene to Tall"},
		{"NimbrelVertical.Scene.Spare", "Switch vertical scene to Spare"},
		{"NimbrelVertical.StartRecording", "Start vertical recording"},
		{"NimbrelVertical.StopRecording", "Stop vertical recording"},
		{"NimbrelVertical.SaveReplay", "Save vertical replay"},
		{"NimbrelVertical.StartReplayBuffer", "Start vertical replay buffer"},
		{"NimbrelVertical.StopReplayBuffer", "Stop vertical replay buffer"},
	};
	ASSERT_EQ(hotkeys.size(), expected.size());
	for (const auto &[name, description] : expected)
		EXPECT_EQ(hotkeys[name].description, description) << name;

	// A binding on Spare, then Spare renamed: the same hotkey, its binding kept.
	obs_key_combination_t f5 = {0, OBS_KEY_F5};
	obs_hotkey_load_bindings(hotkeys["NimbrelVertical.Scene.Spare"].id, &f5, 1);
	const obs_hotkey_id spare_id = hotkeys["NimbrelVertical.Scene.Spare"].id;
	{
		ASSERT_TRUE(canvas().rename_scene("Spare", "Wide"));
	}
	ASSERT_TRUE(wait_for_hotkeys([](const auto &h) { return h.count("NimbrelVertical.Scene.Wide") == 1; }));
	hotkeys = module_hotkeys();
	EXPECT_EQ(hotkeys.count("NimbrelVertical.Scene.Spare"), 0u);
	EXPECT_EQ(hotkeys["NimbrelVertical.Scene.Wide"].id, spare_id);
	EXPECT_EQ(hotkeys["NimbrelVertical.Scene.Wide"].description, "Switch vertical scene to Wide");
	EXPECT_EQ(binding_count(spare_id), 1u);

	// Added and removed scenes.
	{
		ASSERT_TRUE(canvas().create_scene("Extra"));
	}
	ASSERT_TRUE(wait_for_hotkeys([](const auto &h) { return h.count("NimbrelVertical.Scene.Extra") == 1; }));
	{
		ASSERT_TRUE(canvas().remove_scene("Extra"));
	}
	ASSERT_TRUE(wait_for_hotkeys([](const auto &h) { return h.count("NimbrelVertical.Scene.Extra") == 0; }));

	// Fired as the host routes them: scene switches on the UI thread.
	struct Press {
		const char *hotkey;
		const char *active;
	};
	const Press presses[] = {
		{"NimbrelVertical.Scene.Wide", "Wide"},
		{"NimbrelVertical.NextScene", "Tall"},
		{"NimbrelVertical.PreviousScene", "Wide"},
		{"NimbrelVertical.Scene.Tall", "Tall"},
	};
	for (const Press &press : presses) {
		fire(press.hotkey);
		EXPECT_TRUE(nbtest::pump_until([&]() { return active_scene() == press.active; }, 60s)) << press.hotkey;
	}

	// The runtime rebuilt (a profile change): the scene hotkeys go while there
	// is none and come back with their bindings.
	{
		destroy_runtime(runtime);
	}
	// The fixed ones stay: four of the stream and scenes, five of the
	// recording and the replay buffer.
	ASSERT_TRUE(wait_for_hotkeys([](const auto &h) { return h.size() == 9; }));
	build();
	ASSERT_TRUE(wait_for_hotkeys([](const auto &h) { return h.count("NimbrelVertical.Scene.Wide") == 1; }));
	EXPECT_EQ(binding_count(module_hotkeys()["NimbrelVertical.Scene.Wide"].id), 1u);
	EXPECT_EQ(binding_count(module_hotkeys()["NimbrelVertical.Scene.Tall"].id), 0u);

	// Saved when the host exits, unregistered at unload.
	stop_remote_control(runtime);
	config_t *file = nullptr;
	ASSERT_EQ(config_open(&file, global_path().c_str(), CONFIG_OPEN_EXISTING), CONFIG_SUCCESS);
	const char *scenes = config_get_string(file, hotkeys_section, scene_bindings_key);
	const std::string saved = scenes ? scenes : "";
	config_close(file);
	EXPECT_NE(saved.find("\"Wide\""), std::string::npos) << saved;
	EXPECT_NE(saved.find("OBS_KEY_F5"), std::string::npos) << saved;
	EXPECT_EQ(saved.find("Spare"), std::string::npos) << saved;
	end_remote_control(runtime);
	EXPECT_TRUE(module_hotkeys().empty());
}

TEST_F(RemoteControl, TheStreamHotkeysStartAndStopTheStreamOnTheUiThread)
{
	start_remote_control(runtime);
	ASSERT_TRUE(wait_for_hotkeys([](const auto &h) { return h.count("NimbrelVertical.StartStream") == 1; }));
	// No server set: the start is tried and refused with the reason, from the
	// hotkey's queued work.
	size_t mark = HostLog::mark();
	fire("NimbrelVertical.StartStream");
	EXPECT_TRUE(nbtest::pump_until(
		[&]() { return HostLog::count(tag + "Vertical stream start requested by hotkey", mark) == 1; }, 60s));
	EXPECT_TRUE(HostLog::wait_for(tag + "Vertical output start failed: RTMP URL is empty", mark, 60000));
	EXPECT_FALSE(runtime.vertical_output->active());
	// A stop while stopped does nothing.
	fire("NimbrelVertical.StopStream");
	nbtest::pump_until([]() { return false; }, 300ms);
	EXPECT_EQ(HostLog::count(tag + "Vertical stream stop requested by hotkey", mark), 0u);
}
