/*
 * Looks at a file, its folder and the free disk space at a fixed interval from a worker thread,
 * and reports the first loss found. Thread and owner meet in one shared block, whose mutex guards
 * the end flag and the callback. The destructor sets the flag, wakes the thread and joins it.
 */
#include "output/file-watch.hpp"

#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>

std::optional<FileLoss> file_loss(bool folder_exists, bool file_exists, bool file_seen,
				  std::optional<uint64_t> free_bytes)
{
	// A missing folder counts even before the file was seen; the other losses need a first
	// sighting.
	if (!folder_exists)
		return FileLoss::folder_removed;
	if (!file_seen)
		return std::nullopt;
	if (!file_exists)
		return FileLoss::file_removed;
	if (free_bytes && *free_bytes == 0)
		return FileLoss::disk_full;
	return std::nullopt;
}

struct FileWatch::Shared {
	std::mutex mutex;
	std::condition_variable wake;
	bool ended = false; // guarded by mutex
	Lost lost;          // called with mutex held, so never after the end
};

namespace {

std::string folder_of(const std::string &path)
{
	const size_t slash = path.find_last_of('/');
	if (slash == std::string::npos)
		return ".";
	// "/v/a.mkv" gives "/v", "/a.mkv" gives "/" and "a.mkv" gives ".".
	return slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string &path)
{
	struct stat st = {};
	return stat(path.c_str(), &st) == 0;
}

std::optional<uint64_t> free_bytes(const std::string &folder)
{
	struct statvfs fs = {};
	if (statvfs(folder.c_str(), &fs) != 0)
		return std::nullopt;
	return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

} // namespace

FileWatch::FileWatch(std::string path, Lost lost, std::chrono::milliseconds every) : shared(std::make_shared<Shared>())
{
	shared->lost = std::move(lost);
	thread = std::thread([state = shared, path = std::move(path), every]() {
		const std::string folder = folder_of(path);
		bool seen = false;
		for (;;) {
			{
				std::unique_lock<std::mutex> lock(state->mutex);
				// Waiting comes first, so the first look is one interval after the start. The
				// predicate also catches an end set before the wait began.
				if (state->wake.wait_for(lock, every, [&] { return state->ended; }))
					return;
			}
			const bool folder_there = exists(folder);
			const bool file_there = folder_there && exists(path);
			seen = seen || file_there;
			const std::optional<FileLoss> loss = file_loss(folder_there, file_there, seen,
								       file_there ? free_bytes(folder) : std::nullopt);
			if (!loss)
				continue;
			std::lock_guard<std::mutex> lock(state->mutex);
			// The watch may have ended during the look. The callback runs under the mutex, so it
			// must not destroy the watch, whose destructor takes the same mutex.
			if (!state->ended)
				state->lost(*loss);
			return;
		}
	});
}

FileWatch::~FileWatch()
{
	{
		std::lock_guard<std::mutex> lock(shared->mutex);
		shared->ended = true;
		shared->lost = nullptr;
	}
	shared->wake.notify_all();
	if (thread.joinable())
		thread.join();
}
