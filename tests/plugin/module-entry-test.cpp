// The module's life as the host sees it: opened, given its pointer and
// locale, loaded, and unloaded at shut-down.

#include <algorithm>
#include <cctype>
#include <string>

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <obs-module.h>

#include "frontend-stub.hpp"
#include "obs-host.hpp"
#include "process.hpp"

using nbtest::HostLog;

namespace {

std::string global_file()
{
	// Both the expected "Global config loaded from" line and the check for the saved file use this
	// path, so it must match the one the module builds, character for character.
	return nbtest::ObsHost::module_config_dir() + "/nimbrel-obs-vertical/settings-global.ini";
}

} // namespace

TEST(ModuleEntry, ExportsOnlyTheNineEntryPoints)
{
	// The dynamic symbol table is what dlsym searches, and --defined-only drops the symbols the
	// module imports from libobs and other libraries.
	std::string out =
		nbtest::run_command({"nm", "-D", "--defined-only", NIMBREL_MODULE_BINARY}, std::chrono::seconds(30));
	std::vector<std::string> symbols;
	size_t pos = 0;
	while ((pos = out.find('\n')) != std::string::npos) {
		std::string line = out.substr(0, pos);
		out.erase(0, pos + 1);
		// "value type name": a local symbol (lower-case type, but for the
		// weak and unique ones, which do bind) is listed yet exports nothing.
		size_t name_at = line.rfind(' ');
		// In "0000000000001139 T obs_module_load" the last space is at 18, so the type letter is
		// at 17 and the name starts at 19.
		char type = name_at >= 2 ? line[name_at - 1] : 'T';
		if (std::islower(static_cast<unsigned char>(type)) && type != 'w' && type != 'v' && type != 'u')
			continue;
		symbols.push_back(line.substr(name_at + 1));
	}
	// Vectors compare position by position, so the found names are sorted to match the
	// alphabetical list below. A new export belongs at its sorted place there; a missing name and
	// an extra one both fail the test.
	std::sort(symbols.begin(), symbols.end());
	std::vector<std::string> expected = {
		"obs_module_description", "obs_module_free_locale", "obs_module_get_string", "obs_module_load",
		"obs_module_name",        "obs_module_post_load",   "obs_module_set_locale", "obs_module_set_pointer",
		"obs_module_unload",      "obs_module_ver",
	};
	EXPECT_EQ(symbols, expected);
}

TEST(ModuleEntry, LoadsLogsItsSettingsAndSavesAtUnload)
{
	nbtest::TempDir profile("nimbrel-profile");
	nbtest::frontend::set_profile_path(profile.path());
	ASSERT_TRUE(nbtest::write_file(profile.file("nimbrel-vertical-canvas.ini"),
				       "[VerticalCanvas]\nrtmpurl=rtmp://127.0.0.1/live\nvideobitrate=6000\n"
				       "canvaswidth=720\ncanvasheight=1280\nfpsnum=60\nautostartwithmain=false\n"
				       "streamkey=never-logged\n"));

	// Taken before the module is opened, since the stream key check at the end of the test covers
	// each line from here through the unload.
	size_t mark = HostLog::mark();
	obs_module_t *module = nullptr;
	ASSERT_EQ(obs_open_module(&module, NIMBREL_MODULE_BINARY, NIMBREL_MODULE_DATA), MODULE_SUCCESS);
	EXPECT_STREQ(obs_get_module_name(module), "Nimbrel Vertical Canvas");
	EXPECT_STREQ(obs_get_module_description(module),
		     "Vertical canvas streams a second 9:16 RTMP output simultaneously");

	// RTLD_NOLOAD gives a handle only if the host already has the module mapped, so the calls
	// below reach that same instance. The handle still counts as a reference and needs its own
	// dlclose, or the library would stay mapped after the host lets go.
	void *so = dlopen(NIMBREL_MODULE_BINARY, RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(so, nullptr);
	auto ver = reinterpret_cast<uint32_t (*)()>(dlsym(so, "obs_module_ver"));
	ASSERT_NE(ver, nullptr);
	EXPECT_EQ(ver(), 0x20000004u);
	// dlsym returns an untyped pointer, so the compiler cannot check this signature against the
	// exported function. The lookup is made before obs_init_module, which shows that the texts are
	// ready once the module is open.
	auto get_string = reinterpret_cast<bool (*)(const char *, const char **)>(dlsym(so, "obs_module_get_string"));
	const char *text = nullptr;
	EXPECT_TRUE(get_string("VerticalCanvas", &text));
	EXPECT_STREQ(text, "Vertical Canvas");
	dlclose(so);

	ASSERT_TRUE(obs_init_module(module));
	std::vector<std::string> expected = {
		"============================================================",
		"[nimbrel-obs-vertical] Loading version 1.0.0",
		"============================================================",
		"[nimbrel-obs-vertical] Registered output type: nb_vertical_mux_rtmp",
		"[nimbrel-obs-vertical] Global config loaded from: " + global_file(),
		"[nimbrel-obs-vertical] Profile config loaded from: " + profile.file("nimbrel-vertical-canvas.ini"),
		"[nimbrel-obs-vertical] Loaded successfully",
		"[nimbrel-obs-vertical] Canvas : 720x1280 @ 60/1 fps",
		"[nimbrel-obs-vertical] RTMP : rtmp://127.0.0.1/live",
		"[nimbrel-obs-vertical] Bitrate: 6000 kbps",
		"[nimbrel-obs-vertical] Auto-start with main: no",
		"============================================================",
	};
	std::vector<std::string> ours;
	for (const auto &line : HostLog::lines_since(mark))
		if (line.rfind("[nimbrel-obs-vertical]", 0) == 0 || line.rfind("=====", 0) == 0)
			ours.push_back(line);
	// Lines of later subsystems may come between; ours keep their order.
	size_t next = 0;
	// The index moves on only at a match, so extra lines are skipped while a misplaced one leaves
	// it short. If "Loaded successfully" came before the profile line, it would be passed over at
	// index 5 and the count would end at 6 of 12.
	for (const auto &line : ours)
		if (next < expected.size() && line == expected[next])
			next++;
	EXPECT_EQ(next, expected.size()) << "first missing: " << (next < expected.size() ? expected[next] : "");

	// The host's exit, then its shut-down, which unloads the module: both
	// files are saved and closed.
	size_t before_unload = HostLog::mark();
	nbtest::frontend::raise_event(OBS_FRONTEND_EVENT_EXIT);
	nbtest::ObsHost::stop();
	EXPECT_TRUE(HostLog::contains("[nimbrel-obs-vertical] Unloading", before_unload));
	EXPECT_TRUE(HostLog::contains("[nimbrel-obs-vertical] Unloaded", before_unload));
	EXPECT_EQ(access(global_file().c_str(), F_OK), 0) << "the global file was saved";
	std::string profile_text = nbtest::read_file(profile.file("nimbrel-vertical-canvas.ini"));
	EXPECT_NE(profile_text.find("videobitrate=6000"), std::string::npos);
	for (const auto &line : HostLog::lines_since(mark))
		EXPECT_EQ(line.find("never-logged"), std::string::npos) << line;
}
