#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "process.hpp"

namespace nbtest {

// nginx with its RTMP module on a free loopback port, with its own prefix and
// configuration in a temporary folder. Application "live" records every
// published stream to "<stream>-<time>.flv" in recordings_dir(), one file per
// connection (<time> is in seconds: connections within one second share a
// file; count publishes to tell them apart). Started and ended by process id.
class RtmpServer {
public:
	RtmpServer();
	~RtmpServer();
	RtmpServer(const RtmpServer &) = delete;
	RtmpServer &operator=(const RtmpServer &) = delete;

	// Starts on `port` (a free one when 0) and waits until the port accepts
	// connections. A restart after stop()/kill() keeps the port and the
	// recordings of earlier runs.
	bool start(int port = 0);
	// SIGTERM (quit), waits for the process to end.
	void stop();
	// SIGKILL: the server disappears mid-stream.
	void kill();
	bool running();

	int port() const { return port_; }
	// The server's process id (for SIGSTOP/SIGCONT: a peer that stops reading).
	pid_t pid() const { return process_.pid(); }
	// "rtmp://127.0.0.1:PORT/live"
	std::string server_url() const;
	// server_url() + "/" + stream
	std::string url(const std::string &stream) const;

	std::string recordings_dir() const;
	// Recordings of `stream`, oldest first.
	std::vector<std::string> recordings(const std::string &stream) const;
	// Waits until nginx logged `count` publishes of `stream` since start().
	bool wait_for_publish(const std::string &stream, std::chrono::milliseconds timeout, size_t count = 1);
	// Waits until `count` recordings of `stream` exist, the newest at least `min_bytes` long.
	bool wait_for_recording(const std::string &stream, size_t min_bytes, std::chrono::milliseconds timeout,
				size_t count = 1);
	// Waits until every connection that published `stream` has been logged
	// as gone: nginx has closed their recordings.
	bool wait_for_publishers_gone(const std::string &stream, std::chrono::milliseconds timeout);
	// Moves the recordings made so far into a folder of their own: the next
	// publish of a stream gets a file alone, even within the same second.
	bool set_recordings_aside();
	std::string error_log() const;

private:
	TempDir dir_;
	ChildProcess process_;
	int port_ = 0;
	int asides_ = 0;
};

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool wait_for_tcp_listener(int port, std::chrono::milliseconds timeout);

} // namespace nbtest
