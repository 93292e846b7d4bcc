#include "process.hpp"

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
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace nbtest {

namespace {

std::vector<char *> as_argv(const std::vector<std::string> &args)
{
	std::vector<char *> out;
	for (const auto &arg : args)
		out.push_back(const_cast<char *>(arg.c_str()));
	out.push_back(nullptr);
	return out;
}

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
	auto args = as_argv(argv);
	auto envp = as_argv(environment);

	pid_t pid = fork();
	if (pid < 0)
		return false;
	if (pid == 0) {
		// A group of its own, so that signals from the terminal reach the test only.
		setpgid(0, 0);
		int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
		int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
		if (fd >= 0) {
			dup2(fd, STDOUT_FILENO);
			dup2(fd, STDERR_FILENO);
		}
		if (null_fd >= 0)
			dup2(null_fd, STDIN_FILENO);
		execvpe(args[0], args.data(), envp.data());
		_exit(127);
	}
	pid_ = pid;
	return true;
}

bool ChildProcess::running()
{
	if (pid_ <= 0)
		return false;
	int status = 0;
	pid_t r = waitpid(pid_, &status, WNOHANG);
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
	for (;;) {
		if (condition())
			return true;
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
}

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
	auto args = as_argv(argv);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(pipe_fds[1], STDOUT_FILENO);
		int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
		if (null_fd >= 0) {
			dup2(null_fd, STDIN_FILENO);
			if (getenv("NIMBREL_COMMAND_STDERR") == nullptr)
				dup2(null_fd, STDERR_FILENO);
		}
		execvp(args[0], args.data());
		_exit(127);
	}
	close(pipe_fds[1]);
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
