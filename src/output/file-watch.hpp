#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// What became of a file being written that cannot be written any more.
enum class FileLoss { folder_removed, file_removed, disk_full };

// One look at a file being written: its folder and the file itself there or
// not, and the room left on the disk holding them (none known: nullopt).
// A file not yet made (the host's muxer makes it once it runs) is no loss
// until it has been seen once.
std::optional<FileLoss> file_loss(bool folder_exists, bool file_exists, bool file_seen,
				  std::optional<uint64_t> free_bytes);

// Watches a file being written, from a thread of its own that only looks
// (a stat of the folder and the file, a statvfs of the disk, every `every`):
// tells `lost` once, from that thread, when the file or its folder has gone
// or the disk has no room left. Dropping the watch ends the thread; it waits
// for the look under way, if any, and `lost` is never called after that.
class FileWatch {
public:
	using Lost = std::function<void(FileLoss)>;
	FileWatch(std::string path, Lost lost, std::chrono::milliseconds every = std::chrono::milliseconds(250));
	~FileWatch();

	FileWatch(const FileWatch &) = delete;
	FileWatch &operator=(const FileWatch &) = delete;

private:
	struct Shared;
	std::shared_ptr<Shared> shared;
	std::thread thread;
};
