#pragma once

#include <chrono>
#include <string>

#include "process.hpp"

namespace nbtest {

// An SRT listener on a free loopback UDP port (srt-live-transmit) that writes
// the MPEG-TS bytes it receives, unchanged, to a file. Started and ended by
// process id. A restart writes a new file, so each connection has its own.
class SrtPeer {
public:
	SrtPeer();
	~SrtPeer();
	SrtPeer(const SrtPeer &) = delete;
	SrtPeer &operator=(const SrtPeer &) = delete;

	// Starts on `port` (a free one when 0); `query` is added to the listener's
	// URL (for example "passphrase=..."). The run's output file is output_path().
	bool start(int port = 0, const std::string &query = "");
	// The next start keeps listening when a caller goes away (by default the
	// listener ends with its first connection): a restart that meets a
	// caller's attempt already under way then outlives that attempt.
	void keep_listening(bool keep) { keep_listening_ = keep; }
	void stop();
	void kill();
	bool running();

	int port() const { return port_; }
	// "srt://127.0.0.1:PORT?mode=caller" for the sender.
	std::string url() const;
	// The file of the current (or last) run.
	std::string output_path() const;
	size_t output_size() const;
	bool wait_for_bytes(size_t min_bytes, std::chrono::milliseconds timeout) const;
	std::string log() const;

private:
	TempDir dir_;
	ChildProcess process_;
	int port_ = 0;
	int run_ = 0;
	bool keep_listening_ = false;
};

} // namespace nbtest
