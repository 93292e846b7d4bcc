/*
 * Asks libsrt itself why a connection was turned down, through function pointers looked up at run
 * time, so no libsrt header is needed. A probe resolves the target's host, opens a socket of its
 * own with a short connect time-out, copies over the pass phrase and stream id, and reads the
 * reject reason before closing. A step that fails before then leaves the result empty.
 */
#include "mux/srt-library.hpp"

#include <mutex>

#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include "mux/connect-target.hpp"

namespace {

// libsrt's C API, looked up in the copy libavformat loaded (its ABI is stable).
using startup_fn = int (*)();
using create_socket_fn = int (*)();
using setsockflag_fn = int (*)(int, int, const void *, int);
using connect_fn = int (*)(int, const sockaddr *, int);
using getrejectreason_fn = int (*)(int);
using rejectreason_str_fn = const char *(*)(int);
using close_fn = int (*)(int);

// SRT_SOCKOPT values of libsrt's public header.
constexpr int srto_passphrase = 26;
constexpr int srto_conntimeo = 36;
constexpr int srto_streamid = 46;
constexpr int srt_invalid_sock = -1;
// SRT_REJ_UNKNOWN, SRT_REJ_TIMEOUT: no answer worth reporting.
constexpr int srt_rej_unknown = 0;
constexpr int srt_rej_timeout = 16;

// Null when the symbol search does not find `name`, so callers test the pointer before using it.
template<typename T> T lookup(const char *name)
{
	return reinterpret_cast<T>(dlsym(RTLD_DEFAULT, name));
}

// "srt://host:port?..." or "srt://[v6]:port?..." to host and port.
bool host_and_port(const std::string &url, std::string &host, std::string &port)
{
	size_t begin = url.find("://");
	if (begin == std::string::npos)
		return false;
	begin += 3;
	size_t end = url.find_first_of("?/", begin);
	std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
	size_t colon = authority.rfind(':');
	if (colon == std::string::npos || colon + 1 >= authority.size())
		return false;
	host = authority.substr(0, colon);
	port = authority.substr(colon + 1);
	if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
		host = host.substr(1, host.size() - 2);
	return !host.empty();
}

} // namespace

void keep_srt_library_started()
{
	static std::once_flag once;
	// Runs once per process, so libsrt has to be loaded by the first call for the reference to be
	// taken.
	std::call_once(once, [] {
		// libsrt is libavformat's to load; ours is only one more reference.
		auto startup = lookup<startup_fn>("srt_startup");
		if (startup)
			startup();
	});
}

std::string srt_reject_reason(const ConnectTarget &target, int timeout_ms)
{
	auto create_socket = lookup<create_socket_fn>("srt_create_socket");
	auto setsockflag = lookup<setsockflag_fn>("srt_setsockflag");
	auto connect = lookup<connect_fn>("srt_connect");
	auto getrejectreason = lookup<getrejectreason_fn>("srt_getrejectreason");
	auto rejectreason_str = lookup<rejectreason_str_fn>("srt_rejectreason_str");
	auto close = lookup<close_fn>("srt_close");
	if (!create_socket || !setsockflag || !connect || !getrejectreason || !rejectreason_str || !close)
		return "";
	std::string host, port;
	if (!host_and_port(target.url, host, port))
		return "";
	addrinfo hints{};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_DGRAM;
	addrinfo *addresses = nullptr;
	if (getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses) != 0 || !addresses)
		return "";

	keep_srt_library_started();
	std::string reason;
	int sock = create_socket();
	if (sock != srt_invalid_sock) {
		bool ok = setsockflag(sock, srto_conntimeo, &timeout_ms, sizeof(timeout_ms)) == 0;
		for (const auto &o : target.options) {
			int opt = o.first == "passphrase" ? srto_passphrase
				  : o.first == "streamid" ? srto_streamid
							  : -1;
			// After one refused option `ok` stays false, which skips the remaining options and the
			// connect: a probe with different credentials could be rejected for a different
			// reason.
			if (opt >= 0 && !o.second.empty())
				ok = ok &&
				     setsockflag(sock, opt, o.second.data(), static_cast<int>(o.second.size())) == 0;
		}
		// Only the first resolved address is tried. The reason is looked up by socket handle, so
		// it is read before the close.
		if (ok && connect(sock, addresses->ai_addr, static_cast<int>(addresses->ai_addrlen)) != 0) {
			int code = getrejectreason(sock);
			if (code != srt_rej_unknown && code != srt_rej_timeout) {
				const char *text = rejectreason_str(code);
				reason = text ? text : "";
			}
		}
		close(sock);
	}
	freeaddrinfo(addresses);
	return reason;
}
