#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace nbtest {

// A child process started by a test and ended by its process id, never by
// name. Its standard output and error go to a log file.
class ChildProcess {
public:
	ChildProcess() = default;
	ChildProcess(const ChildProcess &) = delete;
	ChildProcess &operator=(const ChildProcess &) = delete;
	~ChildProcess();

	// argv[0] is looked up on PATH. env entries are added to the test's own.
	bool start(const std::vector<std::string> &argv, const std::string &log_path,
		   const std::vector<std::string> &env = {});
	// Sends `signal`, waits up to `grace`, then SIGKILL. Returns the exit status (as waitpid).
	int stop(int signal = 15, std::chrono::milliseconds grace = std::chrono::seconds(10));
	// Waits for the process to end by itself.
	bool wait_exit(std::chrono::milliseconds timeout, int *status = nullptr);
	bool running();
	pid_t pid() const { return pid_; }
	const std::string &log_path() const { return log_path_; }

private:
	pid_t pid_ = -1;
	int status_ = 0;
	std::string log_path_;
};

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &contents);
bool file_contains(const std::string &path, const std::string &needle);
// Waits until the file holds `needle`.
bool wait_for_text(const std::string &path, const std::string &needle, std::chrono::milliseconds timeout);

// A port on 127.0.0.1 that nothing listens on right now.
int free_tcp_port();
int free_udp_port();

// A fresh directory under the system's temporary folder, removed with its contents.
class TempDir {
public:
	explicit TempDir(const std::string &prefix = "nimbrel-test");
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	const std::string &path() const { return path_; }
	std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

// A file system of its own, `bytes` big and held in memory, mounted on
// `path` (a folder that is there) and unmounted with the object: a disk
// that is full once that much is written into it, for this process and
// for every process it starts, whenever they start. Mounting takes the
// right to (root in the SDK root's own mount namespace); when the mount
// fails, mounted() is false and error() holds its errno.
class MountedTmpfs {
public:
	MountedTmpfs(const std::string &path, size_t bytes);
	~MountedTmpfs();
	MountedTmpfs(const MountedTmpfs &) = delete;
	MountedTmpfs &operator=(const MountedTmpfs &) = delete;
	bool mounted() const { return mounted_; }
	int error() const { return error_; }
	const std::string &path() const { return path_; }

private:
	std::string path_;
	bool mounted_ = false;
	int error_ = 0;
};

// Runs a command to its end (bounded by `timeout`) and returns its standard output.
// The exit status lands in *status when given (-1 on time-out).
std::string run_command(const std::vector<std::string> &argv, std::chrono::milliseconds timeout, int *status = nullptr);

} // namespace nbtest
