/*
 * Splits a destination URL into a part libavformat may quote and options that carry the secrets.
 * connect_target picks the path: an SRT URL goes through srt_target, which sorts its query string
 * field by field, and an RTMP URL is cut where the server URL ends and the key begins. The
 * functions share no state and work on strings alone.
 */
#include "mux/connect-target.hpp"

namespace {

// Gives 0 to 15, or -1 for another character, by which url_decode recognises a malformed escape.
int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// The query fields that libavformat's SRT protocol reads as secrets.
bool is_secret_field(const std::string &name)
{
	return name == "passphrase" || name == "streamid";
}

ConnectTarget srt_target(const std::string &url)
{
	ConnectTarget out;
	const size_t q = url.find('?');
	if (q == std::string::npos) {
		out.url = url;
		return out;
	}
	std::string kept;
	size_t pos = q + 1;
	// The last field sets pos to size + 1, which ends the loop. A URL ending in "?" yields one
	// empty field, which is skipped.
	while (pos <= url.size()) {
		size_t end = url.find('&', pos);
		if (end == std::string::npos)
			end = url.size();
		std::string field = url.substr(pos, end - pos);
		size_t eq = field.find('=');
		std::string name = field.substr(0, eq);
		if (is_secret_field(name)) {
			// libavformat reads the first occurrence of a field.
			bool seen = false;
			for (const auto &o : out.options)
				seen = seen || o.first == name;
			if (!seen)
				out.options.emplace_back(
					name, eq == std::string::npos ? "" : url_decode(field.substr(eq + 1)));
		} else if (!field.empty()) {
			kept += kept.empty() ? "" : "&";
			kept += field;
		}
		pos = end + 1;
	}
	out.url = url.substr(0, q);
	if (!kept.empty())
		out.url += "?" + kept;
	return out;
}

// The application: the server URL's path after "scheme://authority/".
std::string rtmp_app(const std::string &tc_url)
{
	size_t scheme_end = tc_url.find("://");
	size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
	size_t slash = tc_url.find('/', authority);
	return slash == std::string::npos ? std::string() : tc_url.substr(slash + 1);
}

} // namespace

std::string url_decode(const std::string &text)
{
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); i++) {
		char c = text[i];
		// "%41" gives 4 * 16 + 1 = 65, which is "A". An escape that is cut short or has a non-hex
		// digit is copied as it stands.
		if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
			out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
			i += 2;
		} else if (c == '+') {
			out += ' ';
		} else {
			out += c;
		}
	}
	return out;
}

ConnectTarget connect_target(const std::string &url, const std::string &tc_url, bool srt)
{
	if (srt)
		return srt_target(url);
	ConnectTarget out;
	// url is tc_url + "/" + key (make_destination); anything else goes as it is.
	if (tc_url.empty() || url.size() <= tc_url.size() || url.compare(0, tc_url.size(), tc_url) != 0 ||
	    url[tc_url.size()] != '/') {
		out.url = url;
		out.tc_url = tc_url;
		return out;
	}
	out.url = tc_url;
	out.tc_url = tc_url;
	out.options.emplace_back("rtmp_app", rtmp_app(tc_url));
	out.options.emplace_back("rtmp_playpath", url.substr(tc_url.size() + 1));
	return out;
}
