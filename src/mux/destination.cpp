#include "mux/destination.hpp"

#include <cctype>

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

Destination build_url(const std::string &server, const std::string &key)
{
	Destination out;
	std::string trimmed_server = trim_copy(server);
	std::string trimmed_key = trim_copy(key);
	if (trimmed_server.empty())
		return out;
	if (is_srt_url(trimmed_server)) {
		out.url = trimmed_server;
		return out;
	}
	if (trimmed_key.empty())
		return out;
	out.tc_url = trimmed_server;
	while (!out.tc_url.empty() && out.tc_url.back() == '/')
		out.tc_url.pop_back();
	out.url = out.tc_url + "/" + trimmed_key;
	return out;
}

const char *container_format_name(const std::string &url)
{
	return is_srt_url(url) ? "mpegts" : "flv";
}

bool is_streaming_url(const std::string &url)
{
	return starts_with_nocase(url, "rtmp://") || starts_with_nocase(url, "rtmps://") || is_srt_url(url);
}

std::string masked_destination(const std::string &url, const std::string &tc_url)
{
	if (is_srt_url(url))
		return mask_user_info(url.substr(0, url.find('?')));
	return mask_user_info(tc_url) + "/" + mask;
}
