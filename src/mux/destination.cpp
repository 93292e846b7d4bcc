#include "mux/destination.hpp"

#include <cctype>
#include <cstring>

namespace {

// isspace() of the "C" locale, without depending on the process's locale.
bool is_c_space(unsigned char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

unsigned char lower(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool starts_with_nocase(const std::string &text, const char *prefix)
{
	size_t i = 0;
	for (; prefix[i]; i++) {
		if (i >= text.size() ||
		    lower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i]))
			return false;
	}
	return true;
}

const char *const mask = "***";

// "scheme://user:pass@host/..." keeps the scheme and host, masks the user part.
std::string mask_user_info(const std::string &url)
{
	size_t scheme_end = url.find("://");
	if (scheme_end == std::string::npos)
		return url;
	size_t authority = scheme_end + 3;
	size_t authority_end = url.find_first_of("/?#", authority);
	if (authority_end == std::string::npos)
		authority_end = url.size();
	size_t at = url.rfind('@', authority_end - 1);
	if (at == std::string::npos || at < authority || at >= authority_end)
		return url;
	return url.substr(0, authority) + mask + url.substr(at);
}

// Query parameters whose values are secrets: SRT's pass phrase and stream id
// (which often carries an access token), and the usual credential names.
const char *const secret_parameters[] = {"passphrase", "streamid", "password", "passwd", "pwd",
					 "pass",       "key",      "token",    "auth",   "secret"};

bool is_secret_parameter(const std::string &name)
{
	for (const char *secret : secret_parameters) {
		if (name.size() == strlen(secret) && starts_with_nocase(name, secret))
			return true;
	}
	return false;
}

// Masks the value of each secret parameter in "?a=1&passphrase=x". As for
// libavformat, the query runs to the end of the text and only "&" separates
// parameters, so a value holding "#" or ";" is masked whole.
std::string mask_query_secrets(const std::string &url)
{
	const size_t query = url.find('?');
	if (query == std::string::npos)
		return url;

	std::string out = url.substr(0, query + 1);
	size_t begin = query + 1;
	while (begin <= url.size()) {
		size_t end = url.find('&', begin);
		if (end == std::string::npos)
			end = url.size();
		const std::string parameter = url.substr(begin, end - begin);
		const size_t equals = parameter.find('=');
		if (equals != std::string::npos && is_secret_parameter(parameter.substr(0, equals)))
			out += parameter.substr(0, equals + 1) + mask;
		else
			out += parameter;
		if (end < url.size())
			out += '&';
		begin = end + 1;
	}
	return out;
}

// "scheme://[user@]host[:port]...": whether a host (or, for SRT, which may
// listen on every address, at least a port) follows the scheme.
bool has_host(const std::string &url, bool srt)
{
	const size_t scheme_end = url.find("://");
	if (scheme_end == std::string::npos)
		return false;
	const size_t begin = scheme_end + 3;
	size_t end = url.find_first_of("/?#", begin);
	if (end == std::string::npos)
		end = url.size();
	std::string authority = url.substr(begin, end - begin);
	const size_t at = authority.rfind('@');
	if (at != std::string::npos)
		authority.erase(0, at + 1);
	if (authority.empty())
		return false;
	if (srt)
		return authority != ":";
	const size_t colon = authority[0] == '[' ? authority.find(']') : authority.find(':');
	const std::string host = authority.substr(0, colon == std::string::npos ? authority.size() : colon);
	return !host.empty() && host != "[" && host != "[]";
}

} // namespace

const char *const streaming_protocol_whitelist = "rtmp,rtmps,srt,tcp,tls";

std::string trim_copy(const std::string &text)
{
	size_t begin = 0;
	while (begin < text.size() && is_c_space(static_cast<unsigned char>(text[begin])))
		begin++;
	if (begin == text.size())
		return std::string();
	size_t end = text.size();
	while (end > begin && is_c_space(static_cast<unsigned char>(text[end - 1])))
		end--;
	return text.substr(begin, end - begin);
}

bool is_srt_url(const std::string &text)
{
	return text.size() >= 6 && starts_with_nocase(text, "srt://");
}

StreamProtocol stream_protocol(const std::string &url)
{
	if (starts_with_nocase(url, "rtmp://"))
		return StreamProtocol::rtmp;
	if (starts_with_nocase(url, "rtmps://"))
		return StreamProtocol::rtmps;
	if (is_srt_url(url))
		return StreamProtocol::srt;
	return StreamProtocol::none;
}

Destination make_destination(const std::string &server, const std::string &key)
{
	Destination out;
	out.server = trim_copy(server);
	out.protocol = stream_protocol(out.server);
	out.has_host = out.protocol != StreamProtocol::none && has_host(out.server, out.srt());
	const std::string trimmed_key = trim_copy(key);
	if (out.server.empty())
		return out;
	if (out.srt()) {
		out.url = out.server;
	} else {
		if (trimmed_key.empty())
			return out;
		out.tc_url = out.server;
		while (!out.tc_url.empty() && out.tc_url.back() == '/')
			out.tc_url.pop_back();
		out.url = out.tc_url + "/" + trimmed_key;
	}
	// The server's scheme, as long as what is opened still begins with it:
	// slashes taken off the end of "rtmp://" leave none, and a key never
	// makes "srt:" + "/" + "/host" an SRT address.
	if (stream_protocol(out.url) != out.protocol)
		out.protocol = StreamProtocol::none;
	out.target = connect_target(out.url, out.tc_url, out.srt());
	return out;
}

const char *container_format_name(StreamProtocol protocol)
{
	return protocol == StreamProtocol::srt ? "mpegts" : "flv";
}

bool is_streaming_url(const std::string &url)
{
	return stream_protocol(url) != StreamProtocol::none;
}

std::string masked_destination(const Destination &destination)
{
	if (destination.srt())
		return mask_user_info(destination.url.substr(0, destination.url.find('?')));
	return mask_user_info(destination.tc_url) + "/" + mask;
}

std::string masked_url(const std::string &url)
{
	return mask_query_secrets(mask_user_info(url));
}
