// The reading of an ini file's bytes, host free: what is kept of a file with
// a NUL byte, a broken header, a cut-off end or binary data, what is said
// about it (never a value), and the names of the copies kept.

#include <string>

#include <gtest/gtest.h>

#include "config/settings-file.hpp"

namespace {

// This is the rule the global layout uses to place a key whose header can't be made out. It goes
// by the key's name alone: "scene_0_name" and "count" give "Scenes", while "dockarea" and even
// "activescene" give "VerticalCanvas".
std::string home_of(std::string_view key)
{
	// Searching backwards from position 0 can match at the start alone, so this is a prefix test:
	// a name with "scene_" further in does not count.
	return key.rfind("scene_", 0) == 0 || key == "count" ? "Scenes" : "VerticalCanvas";
}

// With no home function, a key that has lost its section goes to VerticalCanvas, the one section
// listed here.
const IniLayout profile{{"VerticalCanvas"}, nullptr};
const IniLayout global{{"VerticalCanvas", "Scenes", "Hotkeys"}, home_of};

// No comments, blank lines or carriage returns here, so the text read back must equal this string
// byte for byte.
const std::string whole_profile = "[VerticalCanvas]\nrtmpurl=rtmp://host/live\nstreamkey=secret-key\n"
				  "videobitrate=2500\nautostartwithmain=false\n";

// A space follows each key, the last one too, so an expected string must end in a space.
std::string keys_of(const IniText &read)
{
	std::string text;
	for (const IniKey &key : read.keys)
		text += key.section + "/" + key.name + " ";
	return text;
}

// No problem's text repeats what the file held.
void expect_no_value_in(const IniText &read, const std::string &value)
{
	for (const IniProblem &problem : read.problems)
		EXPECT_EQ(problem.what.find(value), std::string::npos) << problem.what;
	EXPECT_EQ(describe_problems(read.problems).find(value), std::string::npos);
}

} // namespace

TEST(SettingsFileRead, AWholeFileReadsAsTheHostWritesIt)
{
	const IniText read = read_ini_text(whole_profile, profile);
	EXPECT_TRUE(read.whole());
	EXPECT_EQ(read.text, whole_profile);
	EXPECT_EQ(keys_of(read), "VerticalCanvas/rtmpurl VerticalCanvas/streamkey VerticalCanvas/videobitrate "
				 "VerticalCanvas/autostartwithmain ");
}

TEST(SettingsFileRead, EmptyFilesCommentsBlankLinesCrlfAndABomAreWhole)
{
	EXPECT_TRUE(read_ini_text("", profile).whole());
	EXPECT_EQ(read_ini_text("", profile).text, "");
	EXPECT_TRUE(read_ini_text("\n\n  \n", profile).whole());
	// The three bytes in front are the UTF-8 byte order mark. The text kept drops the mark, the
	// comment, the empty line and the carriage returns, yet none of that counts as damage.
	const IniText crlf = read_ini_text("\xEF\xBB\xBF# mine\r\n[VerticalCanvas]\r\n\r\nrtmpurl=a\r\n", profile);
	EXPECT_TRUE(crlf.whole()) << describe_problems(crlf.problems);
	EXPECT_EQ(crlf.text, "[VerticalCanvas]\nrtmpurl=a\n");
	// A comment or a blank last line without its line break loses nothing.
	EXPECT_TRUE(read_ini_text("[VerticalCanvas]\nrtmpurl=a\n# end", profile).whole());
	EXPECT_TRUE(read_ini_text("[VerticalCanvas]\nrtmpurl=a\n   ", profile).whole());
}

TEST(SettingsFileRead, EmptyValuesSectionsOfOthersAndUtf8AreKept)
{
	// The profile layout does not list "Other", and the section has no keys, but its header must
	// still come through.
	const std::string text = "[VerticalCanvas]\nstreamkey=\nrecfolder=/home/zoë/Vidéos\n[Other]\n";
	const IniText read = read_ini_text(text, profile);
	EXPECT_TRUE(read.whole());
	EXPECT_EQ(read.text, text);
}

TEST(SettingsFileRead, AKeyGivenTwiceKeepsItsFirstValueAsTheHostReadsIt)
{
	// Names match without regard to case, so VideoBitrate is a second videobitrate. The first
	// value, 1, stays, and the repeat is not reported as a problem.
	const IniText read = read_ini_text("[VerticalCanvas]\nvideobitrate=1\nVideoBitrate=2\n", profile);
	EXPECT_TRUE(read.whole());
	EXPECT_EQ(read.text, "[VerticalCanvas]\nvideobitrate=1\n");
}

TEST(SettingsFileRead, ALineWithANulByteIsLeftOutAndTheLinesAfterItAreKept)
{
	std::string text = "[VerticalCanvas]\nrtmpurl=rtmp://host/live\nencoderpreset=fa";
	// The NUL is appended as a character because a string built from a literal would end at it.
	text += '\0';
	text += "st\nstreamkey=secret-key\nvideobitrate=2500\n";
	const IniText read = read_ini_text(text, profile);
	ASSERT_EQ(read.problems.size(), 1u);
	// Lines count from 1 and the header is one of them: header 1, rtmpurl 2, encoderpreset 3. The
	// problem also carries the section that was open at that line.
	EXPECT_EQ(read.problems[0].line, 3u);
	EXPECT_EQ(read.problems[0].section, "VerticalCanvas");
	EXPECT_EQ(describe_problems(read.problems), "line 3: it holds a NUL byte");
	EXPECT_EQ(read.text, "[VerticalCanvas]\nrtmpurl=rtmp://host/live\nstreamkey=secret-key\nvideobitrate=2500\n");
	expect_no_value_in(read, "fa");
}

TEST(SettingsFileRead, AHeaderWithoutItsBracketNamingNoSectionSendsItsKeysHome)
{
	const IniText read =
		read_ini_text("[Broken\nrtmpurl=rtmp://host/live\nstreamkey=secret-key\nvideobitrate=2500\n", profile);
	// The header is the one problem. The keys under it are sound lines and are not reported again
	// for having lost their section.
	ASSERT_EQ(read.problems.size(), 1u);
	EXPECT_EQ(describe_problems(read.problems), "line 1: a section header without its ']'");
	EXPECT_EQ(read.problems[0].section, "");
	EXPECT_EQ(read.text, "[VerticalCanvas]\nrtmpurl=rtmp://host/live\nstreamkey=secret-key\nvideobitrate=2500\n");

	// In the global file each key goes to the section its name belongs in.
	const IniText mixed = read_ini_text(
		"[VerticalCanvas]\ndockvisible=true\n[Bro\ncount=1\nscene_0_name=A\ndockarea=1\n", global);
	// "Bro" begins none of the three known names, so home_of decides: count and scene_0_name go to
	// Scenes, and dockarea joins dockvisible under the VerticalCanvas header already there instead
	// of opening a second one.
	EXPECT_EQ(mixed.problems.size(), 1u);
	EXPECT_EQ(mixed.text, "[VerticalCanvas]\ndockvisible=true\ndockarea=1\n[Scenes]\ncount=1\nscene_0_name=A\n");
}

TEST(SettingsFileRead, AHeaderWithoutItsBracketSpellingASectionOpensIt)
{
	const IniText read =
		read_ini_text("[VerticalCanvas]\ndockvisible=true\n[Scen\ncount=1\nactivescene=A\n", global);
	// "Scen" is the start of "Scenes", so that section opens. The key activescene proves it:
	// home_of would have sent it to VerticalCanvas, but it stays under Scenes.
	ASSERT_EQ(read.problems.size(), 1u);
	EXPECT_EQ(read.problems[0].section, "Scenes");
	EXPECT_TRUE(problems_touch_section(read.problems, "scenes"));
	EXPECT_FALSE(problems_touch_section(read.problems, "Hotkeys"));
	EXPECT_EQ(read.text, "[VerticalCanvas]\ndockvisible=true\n[Scenes]\ncount=1\nactivescene=A\n");
	// The whole name, without its bracket, and case aside.
	EXPECT_EQ(read_ini_text("[verticalcanvas\nrtmpurl=a\n", profile).text, "[VerticalCanvas]\nrtmpurl=a\n");
	// "[]" names nothing.
	EXPECT_EQ(read_ini_text("[]\nrtmpurl=a\n", profile).text, "[VerticalCanvas]\nrtmpurl=a\n");
}

TEST(SettingsFileRead, AFileCutShortLosesOnlyItsLastLine)
{
	// What is left of the last line still looks like a valid setting, and 25 could be the start of
	// 2500. The missing line break is the sign that it may be cut, so the line is dropped.
	const IniText read = read_ini_text("[VerticalCanvas]\nstreamkey=secret-key\nvideobitrate=25", profile);
	ASSERT_EQ(read.problems.size(), 1u);
	EXPECT_EQ(describe_problems(read.problems), "line 3: the file ends inside it");
	EXPECT_EQ(read.text, "[VerticalCanvas]\nstreamkey=secret-key\n");
	expect_no_value_in(read, "25");
}

TEST(SettingsFileRead, BinaryLinesAreLeftOutAndSaidOnce)
{
	std::string text = "[Scenes]\ncount=2\nscene_0_name=Tall\n";
	// The lengths are given because the second string has a NUL inside, which would otherwise end
	// it after two bytes. They must be changed together with the bytes.
	text += std::string("\x89PNG\x1a\xff\xfe", 7) + "\n" + std::string("\xc3\x28\x00zz", 5) + "\n";
	text += "scene_1_name=Wide\n";
	const IniText read = read_ini_text(text, global);
	// The second binary line is wrong twice, since \xc3 needs a continuation byte that \x28 is
	// not, and it also holds a NUL. One problem comes of it, and the NUL is the one named.
	ASSERT_EQ(read.problems.size(), 2u);
	EXPECT_EQ(read.problems[0].what, "it holds bytes that are not text");
	EXPECT_EQ(read.problems[1].what, "it holds a NUL byte");
	EXPECT_EQ(read.text, "[Scenes]\ncount=2\nscene_0_name=Tall\nscene_1_name=Wide\n");
	EXPECT_EQ(key_names_in(read.keys, "scenes"),
		  (std::vector<std::string>{"count", "scene_0_name", "scene_1_name"}));

	// Overlong forms and surrogates are no text either.
	EXPECT_FALSE(read_ini_text("[A]\nx=\xc0\xaf\n", profile).whole());
	EXPECT_FALSE(read_ini_text("[A]\nx=\xed\xa0\x80\n", profile).whole());
	// \xe2 opens a sequence of three bytes, but the line ends after two.
	EXPECT_FALSE(read_ini_text("[A]\nx=\xe2\x82\n", profile).whole());
}

TEST(SettingsFileRead, ValuesAboveEveryHeaderAndStrayLinesAreDamage)
{
	// The early key is reported but not lost: it goes to its home section, ahead of the key that
	// was under the header.
	const IniText above = read_ini_text("rtmpurl=a\n[VerticalCanvas]\nstreamkey=k\n", profile);
	ASSERT_EQ(above.problems.size(), 1u);
	EXPECT_EQ(above.problems[0].what, "it stands above every section header");
	EXPECT_EQ(above.text, "[VerticalCanvas]\nrtmpurl=a\nstreamkey=k\n");

	// Two ways to be malformed: a line with no equals sign, and one with nothing before it.
	const IniText stray = read_ini_text("[VerticalCanvas]\nsecret-key\n=x\nrtmpurl=a\n", profile);
	ASSERT_EQ(stray.problems.size(), 2u);
	EXPECT_EQ(stray.problems[0].what, "it is no name=value line");
	EXPECT_EQ(stray.text, "[VerticalCanvas]\nrtmpurl=a\n");
	expect_no_value_in(stray, "secret-key");
}

TEST(SettingsFileRead, TheLogSaysTheFirstThreeProblemsAndHowManyMore)
{
	std::string text = "[VerticalCanvas]\n";
	for (int i = 0; i < 5; i++)
		text += "junk\n";
	EXPECT_EQ(describe_problems(read_ini_text(text, profile).problems),
		  "line 2: it is no name=value line; line 3: it is no name=value line; line 4: it is no name=value "
		  "line; and 2 more");
}

TEST(SettingsFileRead, MissingKeysCompareWithoutCase)
{
	const std::vector<IniKey> kept{{"VerticalCanvas", "streamkey"}, {"Scenes", "count"}, {"Scenes", "x"}};
	const std::vector<IniKey> now{{"verticalcanvas", "StreamKey"}, {"Scenes", "count"}};
	// The result holds what the first list has and the second lacks, so the order of the arguments
	// matters. Here Scenes/x is missing, and the other way round nothing is.
	const std::vector<IniKey> missing = keys_missing(kept, now);
	ASSERT_EQ(missing.size(), 1u);
	EXPECT_EQ(missing[0].name, "x");
	EXPECT_TRUE(keys_missing(now, kept).empty());
}

TEST(SettingsFileRead, CopiesAreNamedByTheirDateBesideTheFile)
{
	// tm_year counts from 1900 and tm_mon from 0, so month 2 is March and the name has 20250307.
	// Single digits are padded with a zero, which makes 9:05:03 into 090503.
	std::tm when{};
	when.tm_year = 2025 - 1900;
	when.tm_mon = 2;
	when.tm_mday = 7;
	when.tm_hour = 9;
	when.tm_min = 5;
	when.tm_sec = 3;
	EXPECT_EQ(damaged_copy_path("/p/nimbrel-vertical-canvas.ini", when),
		  "/p/nimbrel-vertical-canvas.ini.bak-20250307-090503");
	// A number passed after the time is added to the end, so copies made in the same second can
	// have different names.
	EXPECT_EQ(damaged_copy_path("/p/settings-global.ini", when, 2), "/p/settings-global.ini.bak-20250307-090503-2");
}
