/*
 * Checks the stream settings before a start and puts a start problem into words. The check goes
 * from the server to its form to the key and reports only the first problem it meets. Two parallel
 * switches give the user's text and the log's line, so a new problem needs a case in both.
 */
#include "output/start-problem.hpp"

#include "base/defaults.hpp"
#include "base/module-text.hpp"
#include "mux/destination.hpp"

namespace {

// "scheme://[user@]host[:port]...": whether a host (or, for SRT, which may
// listen on every address, at least a port) follows the scheme.
bool has_host(const std::string &url, bool srt)
{
	const size_t scheme_end = url.find("://");
	if (scheme_end == std::string::npos)
		return false;
	const size_t begin = scheme_end + 3;
	// The authority ends at the first path, query or fragment mark, so an '@' or ':' further on is
	// not taken for a user or a port.
	size_t end = url.find_first_of("/?#", begin);
	if (end == std::string::npos)
		end = url.size();
	std::string authority = url.substr(begin, end - begin);
	// The last '@' counts, so a user part that contains one is dropped whole: "u@x@host" leaves
	// "host".
	const size_t at = authority.rfind('@');
	if (at != std::string::npos)
		authority.erase(0, at + 1);
	if (authority.empty())
		return false;
	if (srt)
		return authority != ":";
	// An IPv6 address in brackets has colons of its own, so it is cut at its ']' instead.
	// "[::1]:1935" gives "[::1" and "host:1935" gives "host", while ":1935" gives an empty host
	// and "[]:1935" only "[", which both fail.
	const size_t colon = authority[0] == '[' ? authority.find(']') : authority.find(':');
	const std::string host = authority.substr(0, colon == std::string::npos ? authority.size() : colon);
	return !host.empty() && host != "[" && host != "[]";
}

// A text that sends the user to the Tools menu, with the menu item's name in
// place of its %1.
std::string with_menu_item(const char *key)
{
	std::string text = module_text(key);
	// A translation without the placeholder is used unchanged.
	const size_t at = text.find("%1");
	if (at != std::string::npos)
		text.replace(at, 2, module_text("StreamingSettings"));
	return text;
}

} // namespace

StartProblem check_stream_settings(const OutputConfig &config)
{
	const std::string server = trim_copy(config.url);
	if (server.empty())
		return StartProblem::no_server;
	const bool srt = is_srt_url(server);
	if (!is_streaming_url(server) || !has_host(server, srt))
		return StartProblem::bad_server;
	// Trimmed like the server, so a key of nothing but blanks counts as missing.
	if (!srt && trim_copy(config.key).empty())
		return StartProblem::no_key;
	return StartProblem::none;
}

std::string start_problem_text(StartProblem problem)
{
	// There is no default label, so a compiler can warn when a new problem has no case.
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
	}
	return "";
}

// Returns string literals, which the caller must not free. The menu text is joined to them at
// compile time, so that macro has to be a literal too.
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
	}
	return "";
}
