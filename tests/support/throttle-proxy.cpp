/*
 * Relays TCP connections from a loopback listener to a target port on one background thread, so
 * that a test can slow, stall, freeze or cut the traffic. Callers on other threads store a setting
 * in an atomic, count a request and write to a wake pipe. The poll loop in run() picks the
 * settings up at the top of a round, reports the request count back, and moves bytes through the
 * two buffers of each Link with relay(). Links belong to that loop and need no lock, while the
 * samples are shared with readers under a mutex.
 */
#include "throttle-proxy.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "process.hpp"

namespace nbtest {

namespace {

// Applies to one direction; a Link holds two such buffers, so a connection costs 128 KiB here.
constexpr size_t link_buffer_size = 64 * 1024;
// A bound on memory: samples lie at least 5 ms apart, so 200000 of them span 1000 s or more,
// longer than the default lifetime of 15 minutes.
constexpr size_t max_samples = 200000;
constexpr auto sample_grain = std::chrono::milliseconds(5);

void set_nonblocking(int fd)
{
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Closes with a reset, as a peer that vanishes.
void close_reset(int fd)
{
	if (fd < 0)
		return;
	// Lingering for zero seconds makes close() discard unsent data and send a reset instead of the
	// normal end of stream.
	linger l{1, 0};
	setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
	close(fd);
}

// Returns a connected non-blocking socket, or -1. The connect runs while the socket still blocks,
// so its outcome is known here and the loop has no half-open connection to track.
int connect_loopback(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = htons(static_cast<uint16_t>(port));
	if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
		close(fd);
		return -1;
	}
	int one = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	set_nonblocking(fd);
	return fd;
}

// Bytes in [begin, end) wait to be sent and reads append at `end`; begin <= end <=
// link_buffer_size holds throughout.
struct Buffer {
	std::unique_ptr<uint8_t[]> bytes{new uint8_t[link_buffer_size]};
	size_t begin = 0, end = 0;
	size_t used() const { return end - begin; }
	// Counts only the room behind `end`; what was sent from the front comes back through
	// compact().
	size_t space() const { return link_buffer_size - end; }
	// Run after each successful send. An emptied buffer rewinds without copying; otherwise the
	// rest moves only once more than half the buffer has been sent. With begin = 40000 and end =
	// 65536, 25536 bytes move to the front and space() goes from 0 to 40000.
	void compact()
	{
		if (begin == end)
			begin = end = 0;
		else if (begin > link_buffer_size / 2) {
			memmove(bytes.get(), bytes.get() + begin, used());
			end -= begin;
			begin = 0;
		}
	}
};

} // namespace

struct ThrottleProxy::Link {
	int client = -1;
	int server = -1; // -1 while the relay was frozen when the client came
	Buffer up;       // client to server
	Buffer down;     // server to client
	// Marks the link for removal at the end of the round. It is not erased on the spot because the
	// loop still holds raw pointers to links in `polled`.
	bool dead = false;
	~Link()
	{
		if (client >= 0)
			close(client);
		if (server >= 0)
			close(server);
	}
};

ThrottleProxy::ThrottleProxy(const Options &options) : options_(options)
{
	rate_.store(options.rate);
}

ThrottleProxy::~ThrottleProxy()
{
	stop();
}

bool ThrottleProxy::start()
{
	// A thread that ended at its lifetime is still joinable, so a new run needs stop() first.
	if (thread_.joinable())
		return true;
	listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (listen_fd_ < 0)
		return false;
	int one = 1;
	setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	// Set before listen(): accepted sockets inherit it, window scaling included.
	if (options_.receive_buffer > 0)
		setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &options_.receive_buffer,
			   sizeof(options_.receive_buffer));
	// The port stays 0, so the system picks a free one and getsockname() reads it back.
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(addr);
	// pipe2() comes last, so a failure anywhere in this chain leaves only the listener to close.
	if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(listen_fd_, 16) != 0 ||
	    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
	    pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
		close(listen_fd_);
		listen_fd_ = -1;
		return false;
	}
	// A connection can vanish between poll() and accept4(); a blocking accept would then hang the
	// relay thread.
	set_nonblocking(listen_fd_);
	port_ = ntohs(addr.sin_port);
	quit_.store(false);
	thread_ = std::thread([this] { run(); });
	return true;
}

void ThrottleProxy::stop()
{
	// The thread is joined before the descriptors are closed, since run() polls them until it
	// returns. A second call finds no thread and only -1 descriptors, and does nothing.
	if (thread_.joinable()) {
		quit_.store(true);
		wake();
		thread_.join();
	}
	for (int &fd : wake_fds_) {
		if (fd >= 0)
			close(fd);
		fd = -1;
	}
	if (listen_fd_ >= 0)
		close(listen_fd_);
	listen_fd_ = -1;
}

void ThrottleProxy::wake()
{
	// The pipe is non-blocking and the result is ignored: if it is full, the bytes already in it
	// wake poll() just as well.
	if (wake_fds_[1] >= 0) {
		char c = 1;
		(void)!write(wake_fds_[1], &c, 1);
	}
}

void ThrottleProxy::apply()
{
	// The setting must be stored before this count. If requested_ was 4, `wanted` is 5; a round
	// already running publishes 4, so the wait lasts until a later round has loaded 5 and with it
	// the new setting.
	const uint64_t wanted = requested_.fetch_add(1) + 1;
	wake();
	if (thread_.joinable())
		wait_until([&] { return applied_.load() >= wanted; }, std::chrono::seconds(2));
}

void ThrottleProxy::set_rate(uint64_t bytes_per_second)
{
	rate_.store(bytes_per_second);
	apply();
}

void ThrottleProxy::set_stall(bool stalled)
{
	stalled_.store(stalled);
	apply();
}

void ThrottleProxy::set_freeze(bool frozen)
{
	frozen_.store(frozen);
	apply();
}

void ThrottleProxy::drop_connections()
{
	drop_.store(true);
	apply();
}

bool ThrottleProxy::wait_for_accepted(size_t count, std::chrono::milliseconds timeout) const
{
	return wait_until([&] { return accepted_.load() >= count; }, timeout);
}

// Samples hold the running total, so merging loses no bytes. Sends of 100 and 50 bytes 2 ms apart
// leave one sample with the total 150 at the time of the first.
void ThrottleProxy::record(size_t bytes)
{
	const uint64_t total = up_bytes_.fetch_add(bytes) + bytes;
	const auto now = std::chrono::steady_clock::now();
	std::lock_guard<std::mutex> lock(samples_mutex_);
	if (!samples_.empty() && now - samples_.back().at < sample_grain)
		samples_.back().bytes = total;
	else if (samples_.size() < max_samples)
		samples_.push_back({now, total});
}

std::vector<ThrottleProxy::Sample> ThrottleProxy::samples() const
{
	std::lock_guard<std::mutex> lock(samples_mutex_);
	return samples_;
}

std::chrono::milliseconds ThrottleProxy::longest_gap(std::chrono::steady_clock::time_point from,
						     std::chrono::steady_clock::time_point to) const
{
	std::lock_guard<std::mutex> lock(samples_mutex_);
	// The samples are in time order, which lets the loop stop at the first one past `to`. With a
	// range of 0 to 100 ms and samples at 20 and 90, the gaps are 20, 70 and 10, so the result is
	// 70 ms; without samples it is the whole range.
	auto previous = from;
	std::chrono::steady_clock::duration longest{};
	for (const auto &s : samples_) {
		if (s.at < from)
			continue;
		if (s.at > to)
			break;
		longest = std::max(longest, s.at - previous);
		previous = s.at;
	}
	longest = std::max(longest, to - previous);
	return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

// One round of a link: what poll() found readable or writable, as far as the
// limit (`tokens`, null for none) allows.
void ThrottleProxy::relay(Link &l, const pollfd &c, const pollfd &s, double *tokens)
{
	if ((c.revents | s.revents) & (POLLERR | POLLNVAL)) {
		l.dead = true;
		return;
	}
	// A link accepted during a freeze has no server yet; poll() ignores its negative descriptor.
	if (l.server < 0)
		return;
	// poll() reports a hang-up even when it was not asked for, so the requested events are checked
	// too; otherwise a stalled or frozen link would be read.
	if ((c.events & POLLIN) && (c.revents & (POLLIN | POLLHUP))) {
		size_t want = l.up.space();
		if (tokens)
			want = std::min(want, static_cast<size_t>(*tokens));
		ssize_t n = read(l.client, l.up.bytes.get() + l.up.end, want);
		if (n > 0) {
			l.up.end += static_cast<size_t>(n);
			if (tokens)
				*tokens -= static_cast<double>(n);
		} else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
			l.dead = true;
			return;
		}
	}
	if ((s.revents & POLLOUT) && l.up.used()) {
		// Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and end the
		// test process.
		ssize_t n = send(l.server, l.up.bytes.get() + l.up.begin, l.up.used(), MSG_NOSIGNAL);
		if (n > 0) {
			l.up.begin += static_cast<size_t>(n);
			record(static_cast<size_t>(n));
			l.up.compact();
		} else if (n < 0 && errno != EAGAIN && errno != EINTR) {
			l.dead = true;
			return;
		}
	}
	if ((s.events & POLLIN) && (s.revents & (POLLIN | POLLHUP))) {
		ssize_t n = read(l.server, l.down.bytes.get() + l.down.end, l.down.space());
		if (n > 0) {
			l.down.end += static_cast<size_t>(n);
		} else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
			l.dead = true;
			return;
		}
	}
	if ((c.revents & POLLOUT) && l.down.used()) {
		ssize_t n = send(l.client, l.down.bytes.get() + l.down.begin, l.down.used(), MSG_NOSIGNAL);
		if (n > 0) {
			l.down.begin += static_cast<size_t>(n);
			down_bytes_.fetch_add(static_cast<uint64_t>(n));
			l.down.compact();
		} else if (n < 0 && errno != EAGAIN && errno != EINTR) {
			l.dead = true;
		}
	}
}

void ThrottleProxy::run()
{
	using clock = std::chrono::steady_clock;
	const auto deadline = clock::now() + options_.lifetime;
	std::vector<std::unique_ptr<Link>> links;
	double tokens = 0;
	uint64_t last_rate = rate_.load();
	auto last_refill = clock::now();
	std::vector<pollfd> fds;
	std::vector<Link *> polled;

	while (!quit_.load() && clock::now() < deadline) {
		// The settings of this round; the previous round has finished with
		// the old ones.
		const uint64_t generation = requested_.load();
		// Settings are loaded after the generation, the reverse of the order in which the setters
		// store them. Loaded earlier, an old value could be reported as the newly applied one.
		const uint64_t rate = rate_.load();
		const bool frozen = frozen_.load();
		const bool stalled = stalled_.load();
		const auto now = clock::now();
		if (rate != last_rate) {
			tokens = 0;
			last_rate = rate;
		}
		// Tokens are bytes, saved up for at most a twentieth of a second but never capped below
		// 4096. A rate of 1000000 allows 50000; a rate of 20000 would allow 1000 and gets 4096.
		const double burst = std::max(4096.0, rate / 20.0);
		if (rate) {
			tokens = std::min(burst,
					  tokens + rate * std::chrono::duration<double>(now - last_refill).count());
		}
		// Moves on even without a limit, so that a limit set later is not credited with the time
		// before it.
		last_refill = now;
		const bool may_read_up = !rate || tokens >= 1;

		if (drop_.exchange(false)) {
			for (auto &l : links) {
				close_reset(l->client);
				close_reset(l->server);
				// Keeps ~Link() from closing the same numbers again, which could by then belong to
				// other descriptors.
				l->client = l->server = -1;
			}
			links.clear();
		}
		open_.store(links.size());
		// Published after the drop and the new open_ count, so that drop_connections() returns
		// with both done.
		applied_.store(generation);

		fds.clear();
		polled.clear();
		// Entry 0 is the wake pipe, entry 1 the listener, and link i of `polled` has entries 2 +
		// 2i and 3 + 2i. A full proxy keeps the listener's entry but asks for no events, so the
		// indexes hold.
		fds.push_back({wake_fds_[0], POLLIN, 0});
		fds.push_back(
			{listen_fd_, static_cast<short>(links.size() < options_.max_connections ? POLLIN : 0), 0});
		for (auto &l : links) {
			if (!frozen && l->server < 0) {
				l->server = connect_loopback(options_.target_port);
				if (l->server < 0)
					l->dead = true;
			}
			if (l->dead)
				continue;
			short client_events = 0, server_events = 0;
			if (!frozen) {
				if (!stalled && may_read_up && l->up.space())
					client_events |= POLLIN;
				if (l->down.used())
					client_events |= POLLOUT;
				if (l->down.space())
					server_events |= POLLIN;
				if (!stalled && l->up.used())
					server_events |= POLLOUT;
			}
			fds.push_back({l->client, client_events, 0});
			fds.push_back({l->server, server_events, 0});
			polled.push_back(l.get());
		}
		// Also bounds how late an idle loop notices the end of its lifetime. When the budget is
		// used up, the wait is the time to the next whole token: at 10 bytes per second with none
		// left, 100 + 1 ms.
		int timeout_ms = 100;
		if (rate && !may_read_up)
			timeout_ms = std::max(1, static_cast<int>(1000.0 * (1 - tokens) / rate) + 1);
		if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR)
			break;

		if (fds[0].revents & POLLIN) {
			char drain[64];
			// Emptied completely, or poll() would return at once in the next round; several wakes
			// merge into one.
			while (read(wake_fds_[0], drain, sizeof(drain)) > 0) {
			}
		}
		for (size_t i = 0; i < polled.size(); i++)
			relay(*polled[i], fds[2 + 2 * i], fds[3 + 2 * i], rate ? &tokens : nullptr);
		if (fds[1].revents & POLLIN) {
			int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
			if (fd >= 0) {
				accepted_.fetch_add(1);
				auto link = std::make_unique<Link>();
				link->client = fd;
				int one = 1;
				setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
				// A frozen relay holds the connection and connects to the
				// server only once it thaws.
				if (!frozen_.load()) {
					link->server = connect_loopback(options_.target_port);
					if (link->server < 0)
						link->dead = true;
				}
				links.push_back(std::move(link));
			}
		}
		links.erase(std::remove_if(links.begin(), links.end(), [](const auto &l) { return l->dead; }),
			    links.end());
	}
	links.clear();
	open_.store(0);
}

} // namespace nbtest
