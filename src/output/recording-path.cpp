/*
 * Works out a recording's container facts, name and path. A table ties a container to its
 * extension and output type, while the string helpers build the pattern, clean a formatted name
 * and pick a free path. Nothing here keeps state or reads the disk itself. A name must be cleaned
 * before it is joined to a folder, because the path helpers take it as it is.
 */
#include "output/recording-path.hpp"

#include <cstring>

namespace {

struct ContainerFacts {
	RecordingContainer container;
	const char *extension;
	const char *output_id;
};

constexpr ContainerFacts containers[] = {
	{RecordingContainer::mkv, "mkv", "ffmpeg_muxer"}, {RecordingContainer::mp4, "mp4", "ffmpeg_muxer"},
	{RecordingContainer::mov, "mov", "ffmpeg_muxer"}, {RecordingContainer::flv, "flv", "ffmpeg_muxer"},
	{RecordingContainer::ts, "ts", "ffmpeg_muxer"},   {RecordingContainer::hybrid_mp4, "mp4", "mp4_output"},
};

const ContainerFacts &facts_of(RecordingContainer container)
{
	for (const ContainerFacts &facts : containers)
		if (facts.container == container)
			return facts;
	// A value without a row gets the first one, mkv, so the order of the table matters.
	return containers[0];
}

bool ends_with(const std::string &text, const std::string &end)
{
	return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

const char *container_extension(RecordingContainer container)
{
	return facts_of(container).extension;
}

const char *container_output_id(RecordingContainer container)
{
	return facts_of(container).output_id;
}

std::string vertical_file_pattern(const std::string &main_pattern)
{
	std::string pattern = main_pattern;
	// Blanks at the end go before the suffix test, so "a-vertical " does not get a second suffix
	// and a pattern of blanks counts as empty.
	while (!pattern.empty() && (pattern.back() == ' ' || pattern.back() == '\t'))
		pattern.pop_back();
	if (pattern.empty())
		pattern = host_default_file_pattern;
	if (!ends_with(pattern, vertical_file_suffix))
		pattern += vertical_file_suffix;
	return pattern;
}

std::string safe_file_name(const std::string &name)
{
	std::string safe = name;
	for (char &c : safe) {
		// Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as control
		// characters without this cast.
		const auto byte = static_cast<unsigned char>(c);
		if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f)
			c = '-';
	}
	return safe;
}

std::string join_path(const std::string &folder, const std::string &file_name)
{
	std::string path = folder;
	// Stops at one character so that the root "/" survives, while "/a//" becomes "/a".
	while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
		path.pop_back();
	if (path.empty())
		return file_name;
	if (path != "/")
		path += '/';
	return path + file_name;
}

std::string collision_free_path(const std::string &folder, const std::string &file_name,
				const std::function<bool(const std::string &)> &exists, int max_tries)
{
	const size_t dot = file_name.find_last_of('.');
	// A dot in first place belongs to the name and starts no extension. "a.b.mp4" splits at its
	// last dot, so its second try is "a.b (2).mp4".
	const bool has_extension = dot != std::string::npos && dot > 0;
	const std::string stem = has_extension ? file_name.substr(0, dot) : file_name;
	const std::string extension = has_extension ? file_name.substr(dot) : std::string();
	for (int n = 1; n <= max_tries; n++) {
		const std::string name = n == 1 ? file_name : stem + " (" + std::to_string(n) + ")" + extension;
		const std::string path = join_path(folder, name);
		// Without a callback the first name is taken as free.
		if (!exists || !exists(path))
			return path;
	}
	return {};
}

std::string main_recording_folder_of(const std::string &mode, const std::string &simple_path,
				     const std::string &advanced_path)
{
	return strcmp(mode.c_str(), "Advanced") == 0 ? advanced_path : simple_path;
}
