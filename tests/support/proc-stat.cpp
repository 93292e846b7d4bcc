#include "proc-stat.hpp"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "process.hpp"

namespace nbtest {

double stat_cpu_seconds(const std::string &path)
{
	std::ifstream in(path);
	std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// The command name is in parentheses and may hold spaces: count after it.
	const size_t close = stat.rfind(')');
	if (close == std::string::npos)
		return -1;
	// In "42 (a b) S 1", close + 2 skips the parenthesis and the space, so reading starts at "S".
	std::istringstream fields(stat.substr(close + 2));
	std::string field;
	unsigned long long utime = 0, stime = 0;
	// Field 3 (state) is the first after the name; utime is 14, stime 15.
	for (int index = 3; index <= 15 && fields >> field; index++) {
		if (index == 14)
			utime = std::stoull(field);
		else if (index == 15)
			stime = std::stoull(field);
	}
	// At 100 ticks per second, utime 250 and stime 50 give 3.0 seconds.
	return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpu_seconds(pid_t pid)
{
	return stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat");
}

namespace {

// Each thread of `pid`: its name (comm) and its /proc folder.
template<typename Visit> void for_each_thread(pid_t pid, Visit visit)
{
	const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
	DIR *dir = opendir(task_dir.c_str());
	if (!dir)
		return;
	while (dirent *entry = readdir(dir)) {
		if (entry->d_name[0] == '.')
			continue;
		const std::string base = task_dir + "/" + entry->d_name;
		std::string name = read_file(base + "/comm");
		while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
			name.pop_back();
		visit(name, base);
	}
	closedir(dir);
}

} // namespace

std::map<std::string, double> thread_cpu_seconds(pid_t pid)
{
	std::map<std::string, double> by_name;
	for_each_thread(pid, [&](const std::string &name, const std::string &base) {
		const double seconds = stat_cpu_seconds(base + "/stat");
		if (seconds >= 0)
			by_name[name] += seconds;
	});
	return by_name;
}

std::map<std::string, double> thread_run_seconds(pid_t pid)
{
	std::map<std::string, double> by_name;
	for_each_thread(pid, [&](const std::string &name, const std::string &base) {
		// "<ns on the CPU> <ns waiting to run> <time slices>"
		std::istringstream schedstat(read_file(base + "/schedstat"));
		unsigned long long run_ns = 0;
		if (schedstat >> run_ns)
			by_name[name] += static_cast<double>(run_ns) / 1e9;
	});
	return by_name;
}

} // namespace nbtest
