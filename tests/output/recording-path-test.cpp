// Where a vertical recording goes and what it is called, and the words for
// a recording that did not start or stopped on its own.

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <obs-defs.h>

#include "output/recording-path.hpp"
#include "output/vertical-recording.hpp"

// Checks the steps that lead to a recording's file: the stored container name selects extension
// and output id, the main recording's pattern gains the vertical suffix, the name is cleaned, and
// a free path is found in the folder. The last tests cover the folder choice by output mode and
// the words shown for problems, stops and phases. The functions are called directly with plain
// values, so no file is created; the collision search asks a callback instead of the disk.
TEST(RecordingPath, ContainersNameTheirExtensionAndOutput)
{
	const struct {
		const char *stored;
		RecordingContainer container;
		const char *extension;
		const char *output_id;
	} cases[] = {
		{"mkv", RecordingContainer::mkv, "mkv", "ffmpeg_muxer"},
		{"mp4", RecordingContainer::mp4, "mp4", "ffmpeg_muxer"},
		{"mov", RecordingContainer::mov, "mov", "ffmpeg_muxer"},
		{"flv", RecordingContainer::flv, "flv", "ffmpeg_muxer"},
		{"ts", RecordingContainer::ts, "ts", "ffmpeg_muxer"},
		{"hybrid_mp4", RecordingContainer::hybrid_mp4, "mp4", "mp4_output"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.stored);
		// Starts as flv so that, on the other rows, a parse that returns true without writing its
		// result is caught.
		RecordingContainer parsed = RecordingContainer::flv;
		ASSERT_TRUE(parse_container(c.stored, parsed));
		EXPECT_EQ(parsed, c.container);
		EXPECT_STREQ(container_name(c.container), c.stored);
		// mp4 and hybrid_mp4 share the extension mp4 and differ in the output id, so the extension
		// alone does not tell the container.
		EXPECT_STREQ(container_extension(c.container), c.extension);
		EXPECT_STREQ(container_output_id(c.container), c.output_id);
	}
	// Names match whole and by case: "MKV" and "mkv " with its space are refused, and a refused
	// name leaves the caller's value as it was.
	for (const char *bad : {"", "MKV", "mp3", "hybrid", " mkv", "mkv "}) {
		RecordingContainer untouched = RecordingContainer::mov;
		EXPECT_FALSE(parse_container(bad, untouched)) << bad;
		EXPECT_EQ(untouched, RecordingContainer::mov);
	}
	EXPECT_EQ(default_recording_container, RecordingContainer::mkv);
}

TEST(RecordingPath, ThePatternEndsWithTheVerticalSuffixOnce)
{
	// Trailing blanks go before the suffix is added, and a blank pattern falls back to the date
	// and time. "take-vertical" already ends in the suffix; "vertical" lacks the dash, so it still
	// gets one.
	const struct {
		const char *main;
		const char *vertical;
	} cases[] = {
		{"", "%CCYY-%MM-%DD %hh-%mm-%ss-vertical"},
		{"   ", "%CCYY-%MM-%DD %hh-%mm-%ss-vertical"},
		{"%CCYY-%MM-%DD %hh-%mm-%ss", "%CCYY-%MM-%DD %hh-%mm-%ss-vertical"},
		{"show %hh%mm ", "show %hh%mm-vertical"},
		{"take-vertical", "take-vertical"},
		{"vertical", "vertical-vertical"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(vertical_file_pattern(c.main), c.vertical) << '"' << c.main << '"';
}

TEST(RecordingPath, NamesStayInTheirFolder)
{
	// Slashes, backslashes and control characters each become a dash while dots stay:
	// "../../x.mkv" turns into "..-..-x.mkv", one name with no folder steps left in it. The bytes
	// of é pass unchanged.
	const struct {
		const char *name;
		const char *safe;
	} cases[] = {
		{"2026-01-02 10-11-12-vertical.mkv", "2026-01-02 10-11-12-vertical.mkv"},
		{"a/b\\c.mkv", "a-b-c.mkv"},
		{"../../x.mkv", "..-..-x.mkv"},
		{"tab\there\n.mkv", "tab-here-.mkv"},
		{"café-vertical.mp4", "café-vertical.mp4"},
		{"", ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(safe_file_name(c.name), c.safe) << c.name;

	EXPECT_EQ(join_path("/videos", "a.mkv"), "/videos/a.mkv");
	// Trailing separators of either kind collapse into one slash, the root folder keeps its own,
	// and an empty folder adds none.
	EXPECT_EQ(join_path("/videos///", "a.mkv"), "/videos/a.mkv");
	EXPECT_EQ(join_path("C:\\Videos\\", "a.mkv"), "C:\\Videos/a.mkv");
	EXPECT_EQ(join_path("/", "a.mkv"), "/a.mkv");
	EXPECT_EQ(join_path("", "a.mkv"), "a.mkv");
}

TEST(RecordingPath, ANameAlreadyTakenGetsTheNextNumber)
{
	std::set<std::string> taken;
	// Reads taken by reference, so each new set assigned below changes the answers.
	auto exists = [&](const std::string &path) {
		return taken.count(path) > 0;
	};
	EXPECT_EQ(collision_free_path("/v", "take.mkv", exists), "/v/take.mkv");
	taken = {"/v/take.mkv"};
	EXPECT_EQ(collision_free_path("/v", "take.mkv", exists), "/v/take (2).mkv");
	// Numbers start at 2 and the first free one wins: with the plain name, 2 and 3 taken, the
	// result is 4.
	taken = {"/v/take.mkv", "/v/take (2).mkv", "/v/take (3).mkv"};
	EXPECT_EQ(collision_free_path("/v", "take.mkv", exists), "/v/take (4).mkv");
	// Only the last dot starts the extension; a name without one is numbered at its end.
	taken = {"/v/a.b.mp4"};
	EXPECT_EQ(collision_free_path("/v", "a.b.mp4", exists), "/v/a.b (2).mp4");
	taken = {"/v/noext"};
	EXPECT_EQ(collision_free_path("/v", "noext", exists), "/v/noext (2)");
	// A leading dot does not start an extension, so the number goes after the whole name.
	taken = {"/v/.hidden"};
	EXPECT_EQ(collision_free_path("/v", ".hidden", exists), "/v/.hidden (2)");
	// Bounded: every name taken gives none.
	EXPECT_EQ(collision_free_path("/v", "x.mkv", [](const std::string &) { return true; }, 5), "");
	int asked = 0;
	// The limit counts questions to the callback, the plain name included: with 5, it is asked
	// five times and no more.
	collision_free_path("/v", "x.mkv", [&](const std::string &) { return ++asked, true; }, 5);
	EXPECT_EQ(asked, 5);
}

TEST(RecordingPath, TheMainFolderFollowsTheOutputMode)
{
	EXPECT_EQ(main_recording_folder_of("Simple", "/simple", "/adv"), "/simple");
	EXPECT_EQ(main_recording_folder_of("Advanced", "/simple", "/adv"), "/adv");
	EXPECT_EQ(main_recording_folder_of("", "/simple", "/adv"), "/simple");
	// The match is exact: "advanced" in lower case, like an empty mode, falls to the simple
	// folder.
	EXPECT_EQ(main_recording_folder_of("advanced", "/simple", "/adv"), "/simple");
}

TEST(RecordingTexts, StartProblemsAndStopCodes)
{
	// With no problem the text is empty even when a detail is passed.
	EXPECT_EQ(recording_problem_text(RecordingProblem::none, "x"), "");
	EXPECT_EQ(recording_problem_text(RecordingProblem::no_folder, ""),
		  "Not started — no folder set for vertical recordings (Tools → Nimbrel Vertical Streaming Settings)");
	EXPECT_EQ(recording_problem_text(RecordingProblem::no_encoder, ""),
		  "Not started — no video encoder could start (details in the OBS log)");
	// The host's own reason, when it gave one.
	EXPECT_EQ(recording_problem_text(RecordingProblem::no_encoder, "Unable to write to /x"),
		  "Not started — Unable to write to /x");
	EXPECT_EQ(recording_problem_text(RecordingProblem::refused, ""), "Not started — see the OBS log");

	EXPECT_EQ(recording_stop_text(OBS_OUTPUT_SUCCESS, "ignored"), "");
	EXPECT_EQ(recording_stop_text(OBS_OUTPUT_NO_SPACE, nullptr),
		  "Stopped — the disk is full; the file written so far is kept");
	EXPECT_EQ(recording_stop_text(OBS_OUTPUT_ENCODE_ERROR, ""), "Stopped — the video encoder failed");
	EXPECT_EQ(recording_stop_text(OBS_OUTPUT_ERROR, "Broken pipe"), "Stopped — Broken pipe");
	// Without a message from the host, null here, the numeric code takes its place.
	EXPECT_EQ(recording_stop_text(OBS_OUTPUT_ERROR, nullptr), "Stopped — the output failed (code -4)");

	// The active phase is the one named by kind; a failure of a recording reads "failed".
	EXPECT_STREQ(recording_phase_name(RecordingPhase::active, RecordingKind::recording), "recording");
	EXPECT_STREQ(recording_phase_name(RecordingPhase::active, RecordingKind::replay_buffer), "buffering");
	EXPECT_STREQ(recording_phase_name(RecordingPhase::failed, RecordingKind::recording), "failed");
}
