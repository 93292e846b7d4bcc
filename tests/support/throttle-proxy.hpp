#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct pollfd;

namespace nbtest {

// A TCP relay on a free loopback port to 127.0.0.1:target_port, run by a
// thread of the test process: a link between a sender and its server whose
// faults the test sets. The sender-to-server direction can be limited to a
// rate, or stalled (nothing more is read from the sender; the connection
// stays open, its buffers fill up); the whole relay can be frozen (accepted
// connections are held open and nothing is relayed or answered, as a server
// that hangs) and its connections dropped. Counts the bytes relayed, with
// the times they left for the server.
//
// Bounded: at most `max_connections` at once, and the thread ends by itself
// after `lifetime`. Ended by the destructor or stop().
class ThrottleProxy {
public:
	struct Options {
		int target_port = 0;
		// Limit of the sender-to-server direction in bytes per second; 0: none.
		uint64_t rate = 0;
		// Receive buffer of each accepted connection (0: the system's): how
		// much the link itself holds before the sender feels the limit.
		int receive_buffer = 0;
		size_t max_connections = 16;
		std::chrono::milliseconds lifetime = std::chrono::minutes(15);
	};

	// Bytes relayed towards the server up to `at` (samples are coalesced to
	// one per ~5 ms).
	struct Sample {
		std::chrono::steady_clock::time_point at;
		uint64_t bytes;
	};

	explicit ThrottleProxy(const Options &options);
	~ThrottleProxy();
	ThrottleProxy(const ThrottleProxy &) = delete;
	ThrottleProxy &operator=(const ThrottleProxy &) = delete;

	// Listens on a free loopback port and starts the relay thread.
	bool start();
	void stop();
	int port() const { return port_; }

	// Each setting is in force when the call returns (the relay thread has
	// picked it up). A stalled link reads nothing from the sender and sends
	// nothing more to the server; its connections stay open.
	void set_rate(uint64_t bytes_per_second);
	void set_stall(bool stalled);
	void set_freeze(bool frozen);
	// Closes every relayed connection (with a reset): the server is lost.
	void drop_connections();

	uint64_t bytes_to_server() const { return up_bytes_.load(); }
	uint64_t bytes_to_client() const { return down_bytes_.load(); }
	// Connections accepted so far, and those open now.
	size_t accepted() const { return accepted_.load(); }
	size_t open_connections() const { return open_.load(); }
	bool wait_for_accepted(size_t count, std::chrono::milliseconds timeout) const;
	std::vector<Sample> samples() const;
	// The longest time without a byte towards the server between `from` and
	// `to` (both ends count as edges of a gap).
	std::chrono::milliseconds longest_gap(std::chrono::steady_clock::time_point from,
					      std::chrono::steady_clock::time_point to) const;

private:
	struct Link;
	void run();
	void relay(Link &link, const ::pollfd &client, const ::pollfd &server, double *tokens);
	void wake();
	// Waits (bounded) until the relay thread runs with the settings made so far.
	void apply();
	void record(size_t bytes);

	Options options_;
	int listen_fd_ = -1;
	int wake_fds_[2] = {-1, -1};
	int port_ = 0;
	std::thread thread_;
	std::atomic<bool> quit_{false};
	std::atomic<uint64_t> rate_{0};
	std::atomic<bool> stalled_{false};
	std::atomic<bool> frozen_{false};
	std::atomic<bool> drop_{false};
	std::atomic<uint64_t> requested_{0};
	std::atomic<uint64_t> applied_{0};
	std::atomic<uint64_t> up_bytes_{0};
	std::atomic<uint64_t> down_bytes_{0};
	std::atomic<size_t> accepted_{0};
	std::atomic<size_t> open_{0};
	mutable std::mutex samples_mutex_;
	std::vector<Sample> samples_;
};

} // namespace nbtest
