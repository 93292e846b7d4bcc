// A file being written and what becomes of it: the rule for one look, and
// the watch's thread telling of a removed file once, and never after the
// watch is gone.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "output/file-watch.hpp"
#include "process.hpp"

using namespace std::chrono_literals;

TEST(FileWatch, OneLookTellsAFolderOrFileGoneOrADiskFull)
{
	struct Case {
		bool folder, file, seen;
		std::optional<uint64_t> room;
		std::optional<FileLoss> loss;
	};
	const Case cases[] = {
		{true, true, true, 1 << 20, std::nullopt},
		{true, false, false, 1 << 20, std::nullopt}, // not made yet
		{true, true, true, std::nullopt, std::nullopt},
		{false, false, false, std::nullopt, FileLoss::folder_removed},
		{false, false, true, std::nullopt, FileLoss::folder_removed},
		{true, false, true, 1 << 20, FileLoss::file_removed},
		{true, true, true, 0, FileLoss::disk_full},
		{true, true, false, 0, std::nullopt}, // no file of ours on it yet
	};
	for (size_t i = 0; i < std::size(cases); i++) {
		const Case &c = cases[i];
		EXPECT_EQ(file_loss(c.folder, c.file, c.seen, c.room), c.loss) << "case " << i;
	}
}

TEST(FileWatch, TellsOfARemovedFolderOnceAndNothingOnceDropped)
{
	std::mutex mutex;
	std::vector<FileLoss> told;
	auto tell = [&](FileLoss loss) {
		std::lock_guard<std::mutex> lock(mutex);
		told.push_back(loss);
	};
	{
		nbtest::TempDir dir("nimbrel-file-watch");
		const std::string folder = dir.file("takes");
		nbtest::run_command({"mkdir", "-p", folder}, 60s);
		FileWatch watch(folder + "/take.mkv", tell, 10ms);
		nbtest::run_command({"rm", "-rf", folder}, 60s);
		ASSERT_TRUE(nbtest::wait_until(
			[&] {
				std::lock_guard<std::mutex> lock(mutex);
				return !told.empty();
			},
			60s));
	}
	{
		std::lock_guard<std::mutex> lock(mutex);
		EXPECT_EQ(told, std::vector<FileLoss>{FileLoss::folder_removed});
		told.clear();
	}
	// Dropped before its first look: nothing is told, and the end does not
	// wait out the interval.
	{
		FileWatch watch("/nonexistent-folder/take.mkv", tell, std::chrono::hours(1));
	}
	std::lock_guard<std::mutex> lock(mutex);
	EXPECT_TRUE(told.empty());
}
