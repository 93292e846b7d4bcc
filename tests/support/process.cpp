#include "process.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace nbtest {

namespace {

// The result points into the strings of `args`, so those must outlive it unchanged. exec finds the
// end of the array by the closing null pointer.
std::vector<char *> as_argv(const std::vector<std::string> &args)
{
	std::vector<char *> out;
	for (const auto &arg : args)
		out.push_back(const_cast<char *>(arg.c_str()));
	out.push_back(nullptr);
	return out;
}

// Binding to port 0 makes the kernel choose a port, which getsockname then reads back. The socket
// is closed before returning, so the number is not reserved; callers should bind it soon. Returns
// -1 on failure.
int free_port(int type)
{
	int fd = socket(AF_INET, type, 0);
	if (fd < 0)
		return -1;
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = 0;
	socklen_t len = sizeof(addr);
	int port = -1;
	if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
	    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
		port = ntohs(addr.sin_port);
	close(fd);
	return port;
}

// What a child does between its start and its exec, prepared whole in the
// parent (the child reads plain arrays and makes system calls only).
struct ChildPlan {
	// The paths to try, as execvpe would: argv[0] itself when it holds a
	// '/', else each PATH entry with it.
	std::vector<std::string> paths;
	std::vector<std::string> args;
	std::vector<std::string> env;
	bool own_group = false;
	// Each: open `path` (when not null) or take `fd`, and put it on `target`.
	struct Redirect {
		int target;
		const char *path;
		int flags;
		int fd;
	};
	std::vector<Redirect> redirects;
};

struct RawPlan {
	// Owned here; the child reads them through the plain pointers below.
	std::vector<char *> path_list, arg_list, env_list;
	char *const *paths = nullptr;
	char *const *argv = nullptr;
	char *const *envp = nullptr;
	bool own_group = false;
	const ChildPlan::Redirect *redirects = nullptr;
	size_t redirect_count = 0;
};

std::vector<std::string> exec_paths(const std::string &name)
{
	if (name.find('/') != std::string::npos)
		return {name};
	const char *path = getenv("PATH");
	std::istringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
	std::vector<std::string> out;
	for (std::string dir; std::getline(dirs, dir, ':');)
		out.push_back((dir.empty() ? std::string(".") : dir) + "/" + name);
	return out;
}

// The child's side. The test process runs the host's threads and a
// sanitizer's: a child made by fork() runs the fork handlers of every
// library in the process, and one waited there, single-threaded, for a lock
// a thread of the parent held at the fork (seen under ThreadSanitizer on a
// loaded machine: an SRT peer that never started). So the child is made by
// the clone system call itself, without those handlers, and calls nothing
// but the kernel until its exec.
[[noreturn]] __attribute__((no_sanitize("address", "thread", "undefined"))) void run_child(const RawPlan &plan)
{
	if (plan.own_group)
		syscall(SYS_setpgid, 0, 0);
	for (size_t i = 0; i < plan.redirect_count; i++) {
		const ChildPlan::Redirect &r = plan.redirects[i];
		long fd = r.fd;
		if (r.path)
			fd = syscall(SYS_openat, AT_FDCWD, r.path, r.flags | O_CLOEXEC, 0644);
		if (fd >= 0 && fd != r.target)
			syscall(SYS_dup3, fd, r.target, 0);
	}
	for (char *const *path = plan.paths; *path; ++path)
		syscall(SYS_execve, *path, plan.argv, plan.envp);
	syscall(SYS_exit_group, 127);
	__builtin_unreachable();
}

pid_t start_child(const ChildPlan &plan)
{
	RawPlan raw;
	raw.path_list = as_argv(plan.paths);
	raw.arg_list = as_argv(plan.args);
	raw.env_list = as_argv(plan.env);
	raw.paths = raw.path_list.data();
	raw.argv = raw.arg_list.data();
	raw.envp = raw.env_list.data();
	raw.own_group = plan.own_group;
	raw.redirects = plan.redirects.data();
	raw.redirect_count = plan.redirects.size();
	const long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
	if (pid == 0)
		run_child(raw);
	return static_cast<pid_t>(pid);
}

} // namespace

ChildProcess::~ChildProcess()
{
	if (pid_ > 0)
		stop(SIGKILL, std::chrono::seconds(5));
}

bool ChildProcess::start(const std::vector<std::string> &argv, const std::string &log_path,
			 const std::vector<std::string> &env)
{
	log_path_ = log_path;
	std::vector<std::string> environment;
	for (char **e = environ; *e; ++e)
		environment.emplace_back(*e);
	for (const auto &entry : env) {
		std::string name = entry.substr(0, entry.find('='));
		for (auto it = environment.begin(); it != environment.end();) {
			if (it->compare(0, name.size() + 1, name + "=") == 0)
				it = environment.erase(it);
			else
				++it;
		}
		environment.push_back(entry);
	}
	if (argv.empty())
		return false;
	ChildPlan plan;
	plan.paths = exec_paths(argv[0]);
	plan.args = argv;
	plan.env = std::move(environment);
	// A group of its own, so that signals from the terminal reach the test only.
	plan.own_group = true;
	plan.redirects = {{STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, -1},
			  {STDERR_FILENO, nullptr, 0, STDOUT_FILENO},
			  {STDIN_FILENO, "/dev/null", O_RDONLY, -1}};
	const pid_t pid = start_child(plan);
	if (pid < 0)
		return false;
	pid_ = pid;
	return true;
}

bool ChildProcess::running()
{
	if (pid_ <= 0)
		return false;
	int status = 0;
	pid_t r = waitpid(pid_, &status, WNOHANG);
	// A child can be reaped once, so the status is kept here. Dropping the id keeps a later stop()
	// from signalling a process that got the same number.
	if (r == pid_) {
		status_ = status;
		pid_ = -1;
		return false;
	}
	return true;
}

bool ChildProcess::wait_exit(std::chrono::milliseconds timeout, int *status)
{
	bool ended = wait_until([this] { return !running(); }, timeout);
	if (ended && status)
		*status = status_;
	return ended;
}

// The status is in waitpid's raw form: exit code 1 reads as 256. A child that was already reaped
// gets no signal, and its stored status is returned.
int ChildProcess::stop(int signal, std::chrono::milliseconds grace)
{
	if (pid_ <= 0)
		return status_;
	kill(pid_, signal);
	if (!wait_exit(grace)) {
		kill(pid_, SIGKILL);
		int status = 0;
		waitpid(pid_, &status, 0);
		status_ = status;
		pid_ = -1;
	}
	return status_;
}

bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;
	// The condition is tested before the deadline, so a zero timeout still tests it once. A slow
	// condition is not interrupted and can overrun the timeout.
	for (;;) {
		if (condition())
			return true;
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
}

// A file that cannot be opened reads as an empty string, which lets wait_for_text poll for a log
// that does not exist yet.
std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

bool write_file(const std::string &path, const std::string &contents)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << contents;
	return static_cast<bool>(out);
}

bool file_contains(const std::string &path, const std::string &needle)
{
	return read_file(path).find(needle) != std::string::npos;
}

bool wait_for_text(const std::string &path, const std::string &needle, std::chrono::milliseconds timeout)
{
	return wait_until([&] { return file_contains(path, needle); }, timeout);
}

int free_tcp_port()
{
	return free_port(SOCK_STREAM);
}

int free_udp_port()
{
	return free_port(SOCK_DGRAM);
}

TempDir::TempDir(const std::string &prefix)
{
	const char *base = getenv("TMPDIR");
	std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
	// mkdtemp writes the final name over the X characters, so it needs a writable buffer. If it
	// fails, path_ stays empty and the destructor removes nothing.
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	if (mkdtemp(buffer.data()))
		path_ = buffer.data();
}

TempDir::~TempDir()
{
	// In-process, without a fork: this also runs from atexit handlers, where
	// other threads may still be alive.
	if (!path_.empty() && getenv("NIMBREL_KEEP_TEMP") == nullptr) {
		// The error_code overload reports a failed removal without throwing out of the destructor.
		std::error_code ec;
		std::filesystem::remove_all(path_, ec);
	}
}

MountedTmpfs::MountedTmpfs(const std::string &path, size_t bytes) : path_(path)
{
	const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
	if (mount("nimbrel-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
		mounted_ = true;
	else
		error_ = errno;
}

MountedTmpfs::~MountedTmpfs()
{
	// Detached at once, gone when the last file open in it is closed: a
	// process still writing there does not keep the folder busy.
	if (mounted_)
		umount2(path_.c_str(), MNT_DETACH);
}

std::string run_command(const std::vector<std::string> &argv, std::chrono::milliseconds timeout, int *status)
{
	int pipe_fds[2];
	if (pipe2(pipe_fds, O_CLOEXEC) != 0)
		return {};
	ChildPlan plan;
	if (!argv.empty())
		plan.paths = exec_paths(argv[0]);
	plan.args = argv;
	for (char **e = environ; *e; ++e)
		plan.env.emplace_back(*e);
	plan.redirects = {{STDOUT_FILENO, nullptr, 0, pipe_fds[1]}, {STDIN_FILENO, "/dev/null", O_RDONLY, -1}};
	if (getenv("NIMBREL_COMMAND_STDERR") == nullptr)
		plan.redirects.push_back({STDERR_FILENO, "/dev/null", O_WRONLY, -1});
	const pid_t pid = start_child(plan);
	close(pipe_fds[1]);
	if (pid < 0) {
		close(pipe_fds[0]);
		if (status)
			*status = -1;
		return {};
	}
	fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
	std::string out;
	auto deadline = std::chrono::steady_clock::now() + timeout;
	int child_status = -1;
	bool done = false;
	while (!done) {
		char buf[4096];
		ssize_t n;
		while ((n = read(pipe_fds[0], buf, sizeof(buf))) > 0)
			out.append(buf, static_cast<size_t>(n));
		pid_t r = waitpid(pid, &child_status, WNOHANG);
		if (r == pid) {
			while ((n = read(pipe_fds[0], buf, sizeof(buf))) > 0)
				out.append(buf, static_cast<size_t>(n));
			done = true;
		} else if (std::chrono::steady_clock::now() >= deadline) {
			kill(pid, SIGKILL);
			waitpid(pid, &child_status, 0);
			child_status = -1;
			done = true;
		} else {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	}
	close(pipe_fds[0]);
	if (status)
		*status = child_status;
	return out;
}

} // namespace nbtest
