#include "srt-peer.hpp"

#include <csignal>
#include <cstdlib>
#include <sstream>

#include <sys/stat.h>

namespace nbtest {

namespace {

// Whether a UDP socket of this machine is bound to `port` (IPv4 or IPv6):
// the kernel's tables list each socket's local address as HEXADDR:HEXPORT.
bool udp_port_bound(int port)
{
	for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
		std::istringstream lines(read_file(table));
		std::string line;
		std::getline(lines, line); // the heading
		while (std::getline(lines, line)) {
			std::istringstream fields(line);
			std::string slot, local;
			fields >> slot >> local;
			const size_t colon = local.rfind(':');
			if (colon != std::string::npos &&
			    std::strtol(local.c_str() + colon + 1, nullptr, 16) == static_cast<long>(port))
				return true;
		}
	}
	return false;
}

} // namespace

SrtPeer::SrtPeer() : dir_("nimbrel-srt") {}

SrtPeer::~SrtPeer()
{
	// Ends the writer before dir_ removes its folder.
	kill();
}

bool SrtPeer::start(int port, const std::string &query)
{
	if (process_.running())
		return true;
	if (port_ == 0)
		port_ = port > 0 ? port : free_udp_port();
	run_++;
	std::string listen = "srt://127.0.0.1:" + std::to_string(port_) + "?mode=listener";
	if (!query.empty())
		listen += "&" + query;
	// The received bytes go to the file as they are; the tool's own messages
	// (what it opened, each connection) to the log.
	std::string script = std::string("exec srt-live-transmit -a:") + (keep_listening_ ? "yes" : "no") +
			     " \"$0\" file://con > \"$1\" 2>> \"$2\"";
	if (!process_.start({"sh", "-c", script, listen, output_path(), dir_.file("srt.log")}, dir_.file("sh.log")))
		return false;
	// The listener is bound once its UDP port is taken (read from the
	// kernel's table, without a process of its own per look).
	const bool listening =
		wait_until([this] { return udp_port_bound(port_) || !process_.running(); }, std::chrono::seconds(60)) &&
		process_.running();
	if (!listening) {
		// What the machine had on that port, and which process ran, for log().
		// The child may still be the test's own fork before its exec: its
		// command line, state and kernel stack say where it waits.
		const std::string child = std::to_string(process_.pid());
		const std::string seen = run_command(
			{"sh", "-c",
			 "ss -Huanp; for p in $0 $(cat /proc/$0/task/*/children 2>/dev/null); do echo \"--- pid $p:\"; "
			 "tr '\\0' ' ' < /proc/$p/cmdline; echo; grep -e State -e Threads /proc/$p/status; "
			 "cat /proc/$p/wchan; echo; cat /proc/$p/stack; done",
			 child},
			std::chrono::seconds(30));
		write_file(dir_.file("srt.log"), read_file(dir_.file("srt.log")) + "\n--- not listening on port " +
							 std::to_string(port_) + ":\n" + seen);
	}
	return listening;
}

void SrtPeer::stop()
{
	process_.stop(SIGTERM, std::chrono::seconds(10));
}

void SrtPeer::kill()
{
	process_.stop(SIGKILL, std::chrono::seconds(5));
}

bool SrtPeer::running()
{
	return process_.running();
}

std::string SrtPeer::url() const
{
	return "srt://127.0.0.1:" + std::to_string(port_) + "?mode=caller";
}

std::string SrtPeer::output_path() const
{
	return dir_.file("received-" + std::to_string(run_) + ".ts");
}

size_t SrtPeer::output_size() const
{
	// Before the shell has made the file, the size is 0.
	struct stat st{};
	return stat(output_path().c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

bool SrtPeer::wait_for_bytes(size_t min_bytes, std::chrono::milliseconds timeout) const
{
	return wait_until([&] { return output_size() >= min_bytes; }, timeout);
}

std::string SrtPeer::log() const
{
	return read_file(dir_.file("srt.log"));
}

} // namespace nbtest
