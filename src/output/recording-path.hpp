#pragma once

#include <functional>
#include <string>

#include "base/recording-defaults.hpp"

// Where a vertical recording goes and what it is called: the container and
// its file extension, the file name pattern beside the main recording's, and
// a path that does not overwrite a file already there. Host free: the host's
// formatting of the pattern (os_generate_formatted_filename) and the look at
// the disk are handed in.

// The file extension without its dot; the hybrid MP4 writes ".mp4".
const char *container_extension(RecordingContainer container);
// The host's output type that writes the container.
const char *container_output_id(RecordingContainer container);

// What the host names its recordings after when its profile says nothing.
inline constexpr const char *host_default_file_pattern = "%CCYY-%MM-%DD %hh-%mm-%ss";
inline constexpr const char *vertical_file_suffix = "-vertical";
// The replay buffer's files start with this, as the host's own do.
inline constexpr const char *replay_file_prefix = "Replay ";

// The main recording's pattern (empty: the host's default) with the vertical
// suffix at its end, once.
std::string vertical_file_pattern(const std::string &main_pattern);

// A formatted file name with every path separator and control character
// replaced by '-': the name never leaves the folder. Empty stays empty.
std::string safe_file_name(const std::string &name);

// The folder and the file name joined by one '/'.
std::string join_path(const std::string &folder, const std::string &file_name);

// `file_name` ("name.ext") in `folder`, or the first of "name (2).ext",
// "name (3).ext", ... for which `exists` says false; empty when `max_tries`
// names are all taken.
std::string collision_free_path(const std::string &folder, const std::string &file_name,
				const std::function<bool(const std::string &)> &exists, int max_tries = 1000);

// The main recording's folder as the host's profile holds it: "Output" /
// "Mode" "Advanced" reads "AdvOut" / "RecFilePath", any other mode
// "SimpleOutput" / "FilePath".
std::string main_recording_folder_of(const std::string &mode, const std::string &simple_path,
				     const std::string &advanced_path);
