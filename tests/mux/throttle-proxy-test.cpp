// The throttling relay the fault tests put between a sender and its server:
// it relays both ways, limits the rate, stalls, freezes, drops connections
// and counts what it relayed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "process.hpp"
#include "throttle-proxy.hpp"

using namespace nbtest;
using namespace std::chrono_literals;

namespace {

// Echoes every byte back on a thread of its own; counts what it received.
class EchoServer {
public:
	// Binds to port 0, so the kernel picks a free port, which getsockname then reads back.
	// Listening starts before the thread does, so a client can connect as soon as the constructor
	// returns.
	EchoServer()
	{
		fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(addr);
		bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
		listen(fd_, 8);
		getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
		port_ = ntohs(addr.sin_port);
		thread_ = std::thread([this] { run(); });
	}
	~EchoServer()
	{
		// The thread polls the listening socket, so it has to be joined before that is closed. Its
		// 20 ms poll timeout lets it notice the flag soon.
		quit_ = true;
		thread_.join();
		close(fd_);
	}
	int port() const { return port_; }
	size_t received() const { return received_.load(); }
	size_t connections() const { return connections_.load(); }

private:
	// One thread serves the listener and its clients in turn, so `clients` needs no lock; only the
	// counters and the quit flag are shared with the test.
	void run()
	{
		std::vector<int> clients;
		auto deadline = std::chrono::steady_clock::now() + 2min;
		while (!quit_ && std::chrono::steady_clock::now() < deadline) {
			// Rebuilt on each round: entry 0 is the listener and the clients follow from 1. A
			// client accepted in this round is first polled in the next one.
			std::vector<pollfd> fds{{fd_, POLLIN, 0}};
			for (int c : clients)
				fds.push_back({c, POLLIN, 0});
			if (poll(fds.data(), fds.size(), 20) <= 0)
				continue;
			if (fds[0].revents & POLLIN) {
				clients.push_back(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
				connections_++;
			}
			for (size_t i = 1; i < fds.size(); i++) {
				// Hang-ups and errors are let through as well, so that the read below returns 0 or
				// -1 and the client is removed.
				if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
					continue;
				char buf[16384];
				ssize_t n = read(fds[i].fd, buf, sizeof(buf));
				if (n <= 0) {
					close(fds[i].fd);
					// Erasing here does not disturb the loop, which walks `fds` and not `clients`.
					clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
					continue;
				}
				received_ += static_cast<size_t>(n);
				// A send may take only part of the buffer, so it goes on from the offset.
				// MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would
				// end the test process.
				for (ssize_t off = 0; off < n;) {
					ssize_t w =
						send(fds[i].fd, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
					if (w <= 0)
						break;
					off += w;
				}
			}
		}
		for (int c : clients)
			close(c);
	}

	int fd_ = -1;
	int port_ = 0;
	std::thread thread_;
	std::atomic<bool> quit_{false};
	std::atomic<size_t> received_{0};
	std::atomic<size_t> connections_{0};
};

// Returns a connected socket that the caller closes, or -1.
int connect_to(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = htons(static_cast<uint16_t>(port));
	if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
		close(fd);
		return -1;
	}
	// Five seconds at most for a blocking send or receive, so a stuck relay fails a test instead
	// of hanging it.
	timeval tv{5, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
	return fd;
}

// Reads until `count` bytes came, the peer closed, or `timeout` passed.
size_t read_bytes(int fd, size_t count, std::chrono::milliseconds timeout, int *error = nullptr)
{
	size_t got = 0;
	auto deadline = std::chrono::steady_clock::now() + timeout;
	char buf[65536];
	while (got < count) {
		// Worked out anew on each pass, so the timeout covers the whole read and not each piece of
		// it.
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
										  std::chrono::steady_clock::now());
		pollfd p{fd, POLLIN, 0};
		if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
			break;
		// Never asks for more than is still missing; further bytes stay in the socket for the next
		// call.
		ssize_t n = recv(fd, buf, std::min(sizeof(buf), count - got), 0);
		if (n <= 0) {
			// 0 stands for an orderly close, otherwise it is errno. A timeout leaves the value
			// alone, so a caller that starts with -1 can tell the two apart.
			if (error)
				*error = n == 0 ? 0 : errno;
			break;
		}
		got += static_cast<size_t>(n);
	}
	return got;
}

// Gives up silently when a send fails; the shortfall shows in the byte count of the reading side.
void send_all(int fd, const std::vector<char> &bytes)
{
	for (size_t off = 0; off < bytes.size();) {
		ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
		if (n <= 0)
			return;
		off += static_cast<size_t>(n);
	}
}

} // namespace

TEST(ThrottleProxy, RelaysBothWaysAndCounts)
{
	EchoServer echo;
	ThrottleProxy proxy({echo.port()});
	ASSERT_TRUE(proxy.start());
	int fd = connect_to(proxy.port());
	ASSERT_GE(fd, 0);
	std::vector<char> bytes(1 << 20, 'x');
	auto t0 = std::chrono::steady_clock::now();
	// Sending needs its own thread, because the echo comes back meanwhile. If nobody read it, the
	// buffers in both directions could fill up and block the megabyte halfway.
	std::thread sender([&] { send_all(fd, bytes); });
	EXPECT_EQ(read_bytes(fd, bytes.size(), 20s), bytes.size());
	sender.join();
	auto t1 = std::chrono::steady_clock::now();
	// The relay counts right after each send, the client may read first.
	EXPECT_TRUE(wait_until([&] { return proxy.bytes_to_client() == bytes.size(); }, 5s)) << proxy.bytes_to_client();
	EXPECT_EQ(proxy.bytes_to_server(), bytes.size());
	EXPECT_EQ(proxy.accepted(), 1u);
	auto samples = proxy.samples();
	ASSERT_FALSE(samples.empty());
	EXPECT_EQ(samples.back().bytes, bytes.size());
	// Samples carry a running total: each adds bytes to the one before, and times may be equal but
	// never go back.
	for (size_t i = 1; i < samples.size(); i++) {
		EXPECT_GE(samples[i].at, samples[i - 1].at);
		EXPECT_GT(samples[i].bytes, samples[i - 1].bytes);
	}
	EXPECT_GE(samples.front().at, t0);
	EXPECT_LE(samples.back().at, t1);
	close(fd);
	EXPECT_TRUE(wait_until([&] { return proxy.open_connections() == 0; }, 5s)) << "a closed client ends its link";
}

TEST(ThrottleProxy, LimitsTheRateTowardsTheServer)
{
	EchoServer echo;
	ThrottleProxy::Options options{echo.port()};
	// In bytes per second.
	options.rate = 200 * 1000;
	ThrottleProxy proxy(options);
	ASSERT_TRUE(proxy.start());
	int fd = connect_to(proxy.port());
	ASSERT_GE(fd, 0);
	std::vector<char> bytes(400 * 1000, 'r');
	// The clock starts before the first byte is sent and stops after the last echo. The bound of
	// 1.8 s leaves 0.2 s for the burst, which is 40 kB at this rate.
	auto t0 = std::chrono::steady_clock::now();
	std::thread sender([&] { send_all(fd, bytes); });
	ASSERT_EQ(read_bytes(fd, bytes.size(), 30s), bytes.size());
	sender.join();
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	// 400 kB at 200 kB/s: two seconds, less one burst allowance.
	EXPECT_GE(seconds, 1.8) << "the limit held the relay back";
	// Unlimited again: the rest goes at once.
	proxy.set_rate(0);
	std::thread again([&] { send_all(fd, bytes); });
	EXPECT_EQ(read_bytes(fd, bytes.size(), 20s), bytes.size());
	again.join();
	close(fd);
}

TEST(ThrottleProxy, StallKeepsTheConnectionAndHoldsTheBytes)
{
	EchoServer echo;
	ThrottleProxy proxy({echo.port()});
	ASSERT_TRUE(proxy.start());
	int fd = connect_to(proxy.port());
	ASSERT_GE(fd, 0);
	std::vector<char> one(1000, 'a');
	// A full round trip first, so the link is known to work before it is stalled.
	send_all(fd, one);
	ASSERT_EQ(read_bytes(fd, one.size(), 10s), one.size());

	proxy.set_stall(true);
	// A stalled link fills up: the sender's writes stop going anywhere.
	int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
	size_t queued = 0;
	std::vector<char> chunk(65536, 'b');
	auto stall_start = std::chrono::steady_clock::now();
	// The bound keeps the loop finite, at 4000 chunks of 64 KiB or about 250 MiB, if the relay
	// went on reading.
	for (int i = 0; i < 4000; i++) {
		ssize_t n = send(fd, chunk.data(), chunk.size(), flags);
		if (n <= 0) {
			if (errno == EAGAIN)
				break;
			FAIL() << "send failed: " << strerror(errno);
		}
		// Counts what the kernel took, partial sends included, so the exact number can be asked
		// back after the release.
		queued += static_cast<size_t>(n);
	}
	EXPECT_GT(queued, 0u);
	// Read once the sender is blocked. The 300 ms without growth that follow are also the gap
	// looked for at the end.
	const uint64_t before = proxy.bytes_to_server();
	EXPECT_FALSE(wait_until([&] { return proxy.bytes_to_server() > before; }, 300ms))
		<< "nothing is read from a stalled sender";
	EXPECT_EQ(proxy.open_connections(), 1u);
	proxy.set_stall(false);
	EXPECT_EQ(read_bytes(fd, queued, 20s), queued) << "released, everything held arrives";
	auto after = std::chrono::steady_clock::now();
	EXPECT_GE(proxy.longest_gap(stall_start, after), 300ms);
	close(fd);
}

TEST(ThrottleProxy, FreezeHoldsNewConnectionsAndDropResets)
{
	EchoServer echo;
	ThrottleProxy proxy({echo.port()});
	ASSERT_TRUE(proxy.start());
	// Set before connecting, so that the new connection is accepted but not passed on to the
	// server.
	proxy.set_freeze(true);
	int fd = connect_to(proxy.port());
	ASSERT_GE(fd, 0);
	ASSERT_TRUE(proxy.wait_for_accepted(1, 5s));
	std::vector<char> hello(100, 'h');
	send_all(fd, hello);
	EXPECT_EQ(read_bytes(fd, hello.size(), 300ms), 0u) << "a frozen relay never answers";
	EXPECT_EQ(echo.connections(), 0u) << "nor reaches the server";
	proxy.set_freeze(false);
	EXPECT_EQ(read_bytes(fd, hello.size(), 10s), hello.size()) << "thawed, the link goes through";
	EXPECT_EQ(echo.connections(), 1u);

	proxy.drop_connections();
	// -1 would survive a timeout and fail the check below, so only a reset or an orderly close
	// passes.
	int error = -1;
	EXPECT_EQ(read_bytes(fd, 1, 5s, &error), 0u);
	EXPECT_TRUE(error == ECONNRESET || error == 0) << strerror(error);
	EXPECT_TRUE(wait_until([&] { return proxy.open_connections() == 0; }, 5s));
	close(fd);

	// The server gone: a new client is closed at once.
	ThrottleProxy orphan({free_tcp_port()});
	ASSERT_TRUE(orphan.start());
	int lone = connect_to(orphan.port());
	ASSERT_GE(lone, 0);
	EXPECT_EQ(read_bytes(lone, 1, 5s, &error), 0u);
	close(lone);
}
