/*
 * Decides whether the stream settings and a video codec allow a start, and turns each problem into
 * words. Both checks build the destination anew from the config's URL and key and keep no state.
 * The settings check comes first in meaning: the codec check passes a destination without a
 * protocol, leaving that problem to it. The user's texts come from the locale, the log's are fixed
 * literals.
 */
#include "output/start-problem.hpp"

#include "base/defaults.hpp"
#include "base/module-text.hpp"
#include "mux/destination.hpp"
#include "mux/video-codec.hpp"

namespace {

// A text that sends the user to the Tools menu, with the menu item's name in
// place of its %1.
std::string with_menu_item(const char *key)
{
	std::string text = module_text(key);
	// Only the first %1 is replaced; a translation without one is returned unchanged.
	const size_t at = text.find("%1");
	if (at != std::string::npos)
		text.replace(at, 2, module_text("StreamingSettings"));
	return text;
}

} // namespace

StartProblem check_stream_settings(const OutputConfig &config)
{
	// The output reads the same destination from the same two settings.
	const Destination destination = make_destination(config.url, config.key);
	if (destination.server.empty())
		return StartProblem::no_server;
	// Tested before the key, so that an empty url further down can be read as a missing key and
	// not as a bad address.
	if (destination.protocol == StreamProtocol::none || !destination.has_host)
		return StartProblem::bad_server;
	// An SRT address carries its own key: only RTMP's can be missing.
	if (destination.url.empty())
		return StartProblem::no_key;
	return StartProblem::none;
}

StartProblem check_stream_codec(const OutputConfig &config, const std::string &codec)
{
	const Destination destination = make_destination(config.url, config.key);
	if (destination.protocol == StreamProtocol::none)
		return StartProblem::none;
	VideoCodec video = VideoCodec::h264;
	// The name must be recognised before `video` is used, so the initial h264 never decides the
	// result. For example, "av1" passes for RTMP but gives codec_not_carried for SRT, and so does
	// an unknown name on either.
	if (!video_codec_from_name(codec, &video) || !protocol_carries(destination.protocol, video))
		return StartProblem::codec_not_carried;
	return StartProblem::none;
}

std::string start_problem_text(StartProblem problem)
{
	switch (problem) {
	case StartProblem::none:
		return "";
	case StartProblem::no_server:
		return with_menu_item("Problem.NoServer");
	case StartProblem::bad_server:
		return with_menu_item("Problem.BadServer");
	case StartProblem::no_key:
		return with_menu_item("Problem.NoKey");
	case StartProblem::no_video:
		return module_text("Problem.NoVideo");
	case StartProblem::no_encoder:
		return module_text("Problem.NoEncoder");
	case StartProblem::codec_not_carried:
		return with_menu_item("Problem.CodecNotCarried");
	}
	// Reached only by a value outside the enumerators, since each of them returns above.
	return "";
}

// The pointers are to string literals, valid for as long as the module is loaded and not to be
// freed. The menu name is joined in at compile time, so these lines don't follow the user's
// language.
const char *start_problem_log_text(StartProblem problem)
{
	switch (problem) {
	case StartProblem::none:
		return "";
	case StartProblem::no_server:
		return "Vertical output start failed: RTMP URL is empty. Configure it in Tools → " NB_SETTINGS_MENU_TEXT
		       ".";
	case StartProblem::bad_server:
		return "Vertical output start failed: the server URL is not an rtmp://, rtmps:// or srt:// address "
		       "with a host. Configure it in Tools → " NB_SETTINGS_MENU_TEXT ".";
	case StartProblem::no_key:
		return "Vertical output start failed: the RTMP server has no stream key. Configure it in Tools → " NB_SETTINGS_MENU_TEXT
		       ".";
	case StartProblem::no_video:
		return "Vertical output start failed: the vertical canvas has no video mix";
	case StartProblem::no_encoder:
		return "No encoder could start successfully";
	case StartProblem::codec_not_carried:
		return "Vertical output start failed: the server's protocol cannot carry the video encoder's codec "
		       "(SRT takes H.264 or HEVC; RTMP H.264, HEVC or AV1)";
	}
	return "";
}
