// The destination as it is read from a server URL and a stream key typed by
// the user or read from a shared profile: what libavformat is handed keeps
// no secret in its URL, and what the log shows keeps no key.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "mux/destination.hpp"

namespace {

// A query field of `url` named `name` (the secrets libavformat's SRT reads).
bool has_query_field(const std::string &url, const std::string &name)
{
	const size_t query = url.find('?');
	if (query == std::string::npos)
		return false;
	size_t begin = query + 1;
	while (begin <= url.size()) {
		size_t end = url.find('&', begin);
		if (end == std::string::npos)
			end = url.size();
		const std::string field = url.substr(begin, end - begin);
		if (field.substr(0, field.find('=')) == name)
			return true;
		begin = end + 1;
	}
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Server and key, split at the first newline.
	const std::string input(reinterpret_cast<const char *>(data), size);
	const size_t split = input.find('\n');
	const std::string server = input.substr(0, split);
	const std::string key = split == std::string::npos ? std::string() : input.substr(split + 1);
	const Destination d = make_destination(server, key);
	const std::string trimmed_key = trim_copy(key);

	if (d.server != trim_copy(server))
		__builtin_trap();
	if (d.url.empty()) {
		if (!d.target.url.empty() || !d.target.options.empty())
			__builtin_trap();
		return 0;
	}
	// The server's protocol, if what is opened still speaks it.
	if (d.protocol != StreamProtocol::none &&
	    (d.protocol != stream_protocol(d.url) || d.protocol != stream_protocol(d.server)))
		__builtin_trap();
	const std::string masked = masked_destination(d);
	if (d.srt()) {
		if (d.url != d.server)
			__builtin_trap();
		if (has_query_field(d.target.url, "passphrase") || has_query_field(d.target.url, "streamid"))
			__builtin_trap();
		if (masked.find('?') != std::string::npos)
			__builtin_trap();
		return 0;
	}
	if (d.url != d.tc_url + "/" + trimmed_key)
		__builtin_trap();
	if (!d.tc_url.empty()) {
		// The key travels as an option, never in the URL opened.
		if (d.target.url != d.tc_url || d.target.options.size() != 2 ||
		    d.target.options[1].first != "rtmp_playpath" || d.target.options[1].second != trimmed_key)
			__builtin_trap();
		// The log never shows the key, unless the server's own text holds it.
		if (trimmed_key.find_first_of("/*") == std::string::npos &&
		    d.tc_url.find(trimmed_key) == std::string::npos && masked.find(trimmed_key) != std::string::npos)
			__builtin_trap();
	}
	return 0;
}
