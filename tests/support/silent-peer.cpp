/*
 * Listens on a loopback port picked by the kernel and never calls accept, so clients connect but
 * get no answer; if setup fails, fd_ stays -1 and port_ 0.
 */
#include "silent-peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nbtest {

SilentTcpListener::SilentTcpListener()
{
	fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd_ < 0)
		return;
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(addr);
	if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd_, 8) != 0 ||
	    getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
		close(fd_);
		fd_ = -1;
		return;
	}
	port_ = ntohs(addr.sin_port);
}

SilentTcpListener::~SilentTcpListener()
{
	if (fd_ >= 0)
		close(fd_);
}

bool SilentTcpListener::wait_for_connection(std::chrono::milliseconds timeout) const
{
	// A queued connection makes the listening socket readable. Nothing takes it off the queue, so
	// a second wait reports the same one.
	pollfd p{fd_, POLLIN, 0};
	return fd_ >= 0 && poll(&p, 1, static_cast<int>(timeout.count())) == 1 && (p.revents & POLLIN);
}

} // namespace nbtest
