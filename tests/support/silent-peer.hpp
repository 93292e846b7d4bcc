#pragma once

#include <chrono>

namespace nbtest {

// A TCP listener on a free loopback port that never accepts: the kernel
// completes each connection, and then nothing answers (an RTMP peer that
// hangs in the handshake).
class SilentTcpListener {
public:
	SilentTcpListener();
	~SilentTcpListener();
	SilentTcpListener(const SilentTcpListener &) = delete;
	SilentTcpListener &operator=(const SilentTcpListener &) = delete;

	bool listening() const { return fd_ >= 0; }
	int port() const { return port_; }
	// Waits until a connection is pending.
	bool wait_for_connection(std::chrono::milliseconds timeout) const;

private:
	int fd_ = -1;
	int port_ = 0;
};

} // namespace nbtest
