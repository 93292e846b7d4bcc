// Which stream settings let a start happen, and what the user is told when
// they do not.

#include <gtest/gtest.h>

#include "output/start-problem.hpp"

namespace {

// Only these two fields take part in the checks here; the rest keep their defaults.
OutputConfig settings(const std::string &url, const std::string &key)
{
	OutputConfig config;
	config.url = url;
	config.key = key;
	return config;
}

} // namespace

TEST(StartProblem, SettingsThatCannotStart)
{
	const struct {
		const char *url;
		const char *key;
		StartProblem expected;
	} cases[] = {
		{"rtmp://h/live", "k", StartProblem::none},
		{"  rtmp://h:1935/live  ", " k ", StartProblem::none},
		{"RTMPS://h/live", "k", StartProblem::none},
		{"rtmp://u:p@h/live", "k", StartProblem::none},
		{"rtmp://[::1]:1935/live", "k", StartProblem::none},
		{"srt://h:9000", "", StartProblem::none},
		{"srt://h:9000?passphrase=0123456789", "", StartProblem::none},
		{"srt://:9000?mode=listener", "", StartProblem::none},
		{"", "k", StartProblem::no_server},
		{" \t ", "k", StartProblem::no_server},
		{"rtmp://h/live", "", StartProblem::no_key},
		{"rtmp://h/live", "   ", StartProblem::no_key},
		{"file:///tmp/x", "k", StartProblem::bad_server},
		{"http://h/live", "k", StartProblem::bad_server},
		{"h/live", "k", StartProblem::bad_server},
		{"rtmp://", "k", StartProblem::bad_server},
		{"rtmp:///live", "k", StartProblem::bad_server},
		{"rtmp://:1935/live", "k", StartProblem::bad_server},
		{"rtmp://u:p@/live", "k", StartProblem::bad_server},
		{"rtmp://[]:1935/live", "k", StartProblem::bad_server},
		{"srt://", "", StartProblem::bad_server},
		{"srt://?mode=listener", "", StartProblem::bad_server},
		{"srt://:", "", StartProblem::bad_server},
	};
	for (const auto &c : cases)
		EXPECT_EQ(check_stream_settings(settings(c.url, c.key)), c.expected)
			<< "'" << c.url << "' / '" << c.key << "'";
}

TEST(StartProblem, ACodecTheServersContainerCannotCarryIsRefused)
{
	// The scheme decides what can be carried: AV1 passes over RTMP and RTMPS but not over SRT, in
	// either case of letters. An empty codec name is refused like an unknown one.
	const struct {
		const char *url;
		const char *codec;
		StartProblem expected;
	} cases[] = {
		{"rtmp://h/live", "h264", StartProblem::none},
		{"rtmp://h/live", "hevc", StartProblem::none},
		{"rtmp://h/live", "av1", StartProblem::none},
		{"rtmps://h/live", "av1", StartProblem::none},
		{"srt://h:9000", "h264", StartProblem::none},
		{"srt://h:9000", "hevc", StartProblem::none},
		{"srt://h:9000", "av1", StartProblem::codec_not_carried},
		{"SRT://h:9000?passphrase=0123456789", "av1", StartProblem::codec_not_carried},
		// A codec the output has no rules for goes nowhere.
		{"rtmp://h/live", "vp9", StartProblem::codec_not_carried},
		{"srt://h:9000", "", StartProblem::codec_not_carried},
		// What check_stream_settings refuses is not this check's to say.
		{"", "av1", StartProblem::none},
		{"file:///tmp/x", "av1", StartProblem::none},
	};
	for (const auto &c : cases)
		EXPECT_EQ(check_stream_codec(settings(c.url, "k"), c.codec), c.expected)
			<< "'" << c.url << "' / '" << c.codec << "'";
	// The whole text is fixed, since it lists the codecs for each protocol and has to agree with
	// the rows above.
	EXPECT_EQ(start_problem_text(StartProblem::codec_not_carried),
		  "Not started — the server's protocol cannot carry the video encoder's codec: SRT takes H.264 or "
		  "HEVC, RTMP H.264, HEVC or AV1 (Tools → Nimbrel Vertical Streaming Settings)");
}

TEST(StartProblem, EveryProblemHasItsTexts)
{
	EXPECT_EQ(start_problem_text(StartProblem::none), "");
	EXPECT_EQ(start_problem_text(StartProblem::no_server),
		  "Not started — no server URL set (Tools → Nimbrel Vertical Streaming Settings)");
	EXPECT_STREQ(start_problem_log_text(StartProblem::no_server),
		     "Vertical output start failed: RTMP URL is empty. Configure it in Tools → Nimbrel Vertical "
		     "Streaming Settings.");
	EXPECT_STREQ(start_problem_log_text(StartProblem::no_encoder), "No encoder could start successfully");
	// Listed by hand, so a new StartProblem value is checked only once it is added here. `none` is
	// left out because its text is empty.
	for (StartProblem problem : {StartProblem::no_server, StartProblem::bad_server, StartProblem::no_key,
				     StartProblem::no_encoder, StartProblem::codec_not_carried}) {
		const std::string text = start_problem_text(problem);
		// rfind with position 0 can match only at the very start, so this asks whether the text
		// begins with that prefix.
		EXPECT_EQ(text.rfind("Not started — ", 0), 0u) << text;
		EXPECT_FALSE(std::string(start_problem_log_text(problem)).empty());
	}
}
