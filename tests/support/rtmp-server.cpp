/*
 * Runs a private nginx with the RTMP module as a child process, so that tests can publish streams
 * to it and inspect what it recorded. start() writes a configuration into the object's temporary
 * folder, launches nginx and returns once the port accepts connections. From then on there is no
 * channel back to the server: the waits poll its error log for publish and disconnect lines, and
 * its recordings folder for files. The port, the log and the recordings outlive stop() and kill(),
 * so a later start() continues with the same ones.
 */
#include "rtmp-server.hpp"

#include <algorithm>
#include <csignal>
#include <sstream>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nbtest {

namespace {

// The RTMP module in nginx's own modules folder, as "nginx -V" names it.
std::string rtmp_module_path()
{
	// nginx prints -V to standard error, which run_command does not return, hence the shell and
	// its redirection.
	std::string version = run_command({"sh", "-c", "nginx -V 2>&1"}, std::chrono::seconds(10));
	const std::string flag = "--modules-path=";
	size_t at = version.find(flag);
	if (at == std::string::npos)
		return {};
	size_t end = version.find_first_of(" \n", at);
	// "--modules-path=/usr/lib/nginx/modules --with-x" gives
	// "/usr/lib/nginx/modules/ngx_rtmp_module.so". When the flag ends the output, end is npos and
	// substr stops at the end of the text.
	return version.substr(at + flag.size(), end - at - flag.size()) + "/ngx_rtmp_module.so";
}

bool tcp_connects(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0)
		return false;
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = htons(static_cast<uint16_t>(port));
	bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
	close(fd);
	return ok;
}

size_t file_size(const std::string &path)
{
	struct stat st{};
	// A missing file counts as 0 bytes, so pollers simply keep waiting for it.
	return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

} // namespace

bool wait_for_tcp_listener(int port, std::chrono::milliseconds timeout)
{
	return wait_until([port] { return tcp_connects(port); }, timeout);
}

RtmpServer::RtmpServer() : dir_("nimbrel-rtmp") {}

RtmpServer::~RtmpServer()
{
	// Runs before the members are destroyed, so nginx is gone by the time its folder is removed.
	kill();
}

std::string RtmpServer::recordings_dir() const
{
	return dir_.file("rec");
}

std::string RtmpServer::error_log() const
{
	return read_file(dir_.file("error.log"));
}

bool RtmpServer::start(int port)
{
	if (process_.running())
		return true;
	// Chosen on the first start only: a restart keeps the port, so URLs handed out earlier stay
	// valid, and a different `port` argument is then ignored.
	if (port_ == 0)
		port_ = port > 0 ? port : free_tcp_port();
	mkdir(recordings_dir().c_str(), 0755);
	mkdir(dir_.file("logs").c_str(), 0755);
	std::string module = rtmp_module_path();
	if (module.empty())
		return false;
	std::ostringstream conf;
	// Without daemon and master process, nginx serves in the very process that process_ started,
	// so its signals reach the server. The info level is needed for the publish and disconnect
	// lines the waits look for, and record_unique adds the time to the file names that
	// recordings() sorts by.
	conf << "load_module " << module << ";\n"
	     << "daemon off;\n"
	     << "master_process off;\n"
	     << "worker_processes 1;\n"
	     << "pid " << dir_.file("nginx.pid") << ";\n"
	     << "error_log " << dir_.file("error.log") << " info;\n"
	     << "events { worker_connections 64; }\n"
	     << "rtmp {\n"
	     << "  server {\n"
	     << "    listen 127.0.0.1:" << port_ << ";\n"
	     << "    chunk_size 4096;\n"
	     << "    application live {\n"
	     << "      live on;\n"
	     << "      record all;\n"
	     << "      record_path " << recordings_dir() << ";\n"
	     << "      record_unique on;\n"
	     << "    }\n"
	     << "  }\n"
	     << "}\n";
	std::string conf_path = dir_.file("nginx.conf");
	if (!write_file(conf_path, conf.str()))
		return false;
	// Each run logs after a marker, so that waits look at this run only.
	std::string marker = "=== start\n";
	std::string log = read_file(dir_.file("error.log"));
	write_file(dir_.file("error.log"), log + marker);
	if (!process_.start({"nginx", "-p", dir_.path() + "/", "-c", conf_path, "-e", dir_.file("error.log")},
			    dir_.file("nginx.out")))
		return false;
	if (!wait_for_tcp_listener(port_, std::chrono::seconds(60))) {
		process_.stop(SIGKILL);
		return false;
	}
	return true;
}

void RtmpServer::stop()
{
	process_.stop(SIGTERM, std::chrono::seconds(10));
}

void RtmpServer::kill()
{
	process_.stop(SIGKILL, std::chrono::seconds(5));
}

bool RtmpServer::running()
{
	return process_.running();
}

std::string RtmpServer::server_url() const
{
	return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live";
}

std::string RtmpServer::url(const std::string &stream) const
{
	return server_url() + "/" + stream;
}

std::vector<std::string> RtmpServer::recordings(const std::string &stream) const
{
	std::vector<std::string> out;
	DIR *d = opendir(recordings_dir().c_str());
	if (!d)
		return out;
	// The dash keeps "cam10-5.flv" out of the recordings of "cam1".
	std::string prefix = stream + "-";
	while (dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".flv") == 0)
			out.push_back(recordings_dir() + "/" + name);
	}
	closedir(d);
	// "<stream>-<seconds>.flv": the time sorts as text while its width stays.
	std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
		// A shorter name holds a smaller number: "s-999.flv" goes before "s-1000.flv", though not
		// as text. The newest file is therefore last.
		return a.size() != b.size() ? a.size() < b.size() : a < b;
	});
	return out;
}

// Counts over the whole log, which start() keeps, so publishes from before a restart count towards
// `count` too.
bool RtmpServer::wait_for_publish(const std::string &stream, std::chrono::milliseconds timeout, size_t count)
{
	std::string needle = "publish: name='" + stream + "'";
	return wait_until(
		[&] {
			std::string log = error_log();
			size_t pos = 0, n = 0;
			while ((pos = log.find(needle, pos)) != std::string::npos) {
				n++;
				pos += needle.size();
			}
			return n >= count;
		},
		timeout);
}

// Replays the log on every poll and holds the connections still publishing. It is true at once
// when the stream was never published, so wait for the publish first.
bool RtmpServer::wait_for_publishers_gone(const std::string &stream, std::chrono::milliseconds timeout)
{
	// "*N publish: name='<stream>'" and, later, "*N disconnect" for each N.
	const std::string needle = " publish: name='" + stream + "'";
	return wait_until(
		[&] {
			std::istringstream lines(error_log());
			std::vector<std::string> open;
			for (std::string line; std::getline(lines, line);) {
				const size_t star = line.find(" *");
				if (star == std::string::npos)
					continue;
				const size_t end = line.find(' ', star + 2);
				if (end == std::string::npos)
					continue;
				// For "7#0: *3 publish: name='cam'" this is "*3", and `end` is the space before
				// "publish", where both patterns below must begin.
				const std::string connection = line.substr(star + 1, end - star - 1);
				if (line.find(needle, end) == end)
					open.push_back(connection);
				else if (line.compare(end, 12, " disconnect,") == 0)
					open.erase(std::remove(open.begin(), open.end(), connection), open.end());
			}
			return open.empty();
		},
		timeout);
}

bool RtmpServer::set_recordings_aside()
{
	// A sibling of the recordings folder, so that rename() stays within one file system and a file
	// nginx still has open goes on growing at its new place.
	const std::string aside = dir_.path() + "/aside-" + std::to_string(++asides_);
	if (mkdir(aside.c_str(), 0755) != 0)
		return false;
	DIR *d = opendir(recordings_dir().c_str());
	if (!d)
		return false;
	bool ok = true;
	while (dirent *e = readdir(d)) {
		const std::string name = e->d_name;
		if (name == "." || name == "..")
			continue;
		// rename() stands before `ok`, so one failure does not keep the remaining files from being
		// moved.
		ok = rename((recordings_dir() + "/" + name).c_str(), (aside + "/" + name).c_str()) == 0 && ok;
	}
	closedir(d);
	return ok;
}

bool RtmpServer::wait_for_recording(const std::string &stream, size_t min_bytes, std::chrono::milliseconds timeout,
				    size_t count)
{
	return wait_until(
		[&] {
			auto files = recordings(stream);
			// Only the newest file is measured. `count` must be at least 1, because back() needs a
			// file.
			return files.size() >= count && file_size(files.back()) >= min_bytes;
		},
		timeout);
}

} // namespace nbtest
