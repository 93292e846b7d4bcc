/*
 * Turns an ini file's bytes into a host config and back without losing stored keys silently.
 * Opening reads the bytes, rebuilds a text from the readable lines, lets the host parse that, and
 * copies a damaged file aside. Saving writes to the temporary path, flushes, reads the result back
 * through the same reader, compares its keys with those remembered from the last open or save, and
 * only then renames it over the real file. SettingsFile carries this state between calls, while
 * the process-wide `notices` holds damage reports until a listener is set.
 */
#include "config/settings-file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_set>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <util/platform.h>

#include "base/module-log.hpp"

// ---- host free --------------------------------------------------------------

namespace {

// Folds ASCII letters only, so 'A' (65) becomes 97 and equals 'a'. Bytes of multi-byte characters
// must match exactly, whatever the locale. The unsigned casts keep bytes above 127 from comparing
// as negative.
bool equal_no_case(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++) {
		const unsigned char x = static_cast<unsigned char>(a[i]);
		const unsigned char y = static_cast<unsigned char>(b[i]);
		if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
			return false;
	}
	return true;
}

bool begins_no_case(std::string_view text, std::string_view start)
{
	return text.size() >= start.size() && equal_no_case(text.substr(0, start.size()), start);
}

// Valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_utf8(std::string_view text)
{
	// Each lead byte tells how many bytes follow and gives the top bits of the code point; each
	// follower adds six more. E2 82 AC gives 2, then 130, then 8364 (U+20AC).
	size_t i = 0;
	while (i < text.size()) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		size_t follow = 0;
		uint32_t point = 0;
		if (c < 0x80) {
			// A NUL passes here as plain ASCII, which is why read_ini_text looks for it
			// separately.
			i++;
			continue;
		} else if (c >= 0xC2 && c <= 0xDF) {
			follow = 1;
			point = c & 0x1F;
		} else if (c >= 0xE0 && c <= 0xEF) {
			follow = 2;
			point = c & 0x0F;
		} else if (c >= 0xF0 && c <= 0xF4) {
			follow = 3;
			point = c & 0x07;
		} else {
			return false;
		}
		// The last follower sits at i + follow, so a text ending in E2 82 (i 0, follow 2, size 2)
		// is refused before anything is read past its end.
		if (i + follow >= text.size())
			return false;
		for (size_t k = 1; k <= follow; k++) {
			const unsigned char next = static_cast<unsigned char>(text[i + k]);
			if ((next & 0xC0) != 0x80)
				return false;
			point = (point << 6) | (next & 0x3F);
		}
		// The lead byte ranges already exclude two-byte overlong forms, so only the longer ones
		// need the finished value: E0 80 80 gives 0 and fails, and F4 90 80 80 gives 0x110000, one
		// past the end.
		if ((follow == 2 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
		    (follow == 3 && (point < 0x10000 || point > 0x10FFFF)))
			return false;
		i += follow + 1;
	}
	return true;
}

std::string_view trim_left(std::string_view text)
{
	size_t start = 0;
	while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
		start++;
	return text.substr(start);
}

std::string_view trim(std::string_view text)
{
	text = trim_left(text);
	size_t end = text.size();
	while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t'))
		end--;
	return text.substr(0, end);
}

// The layout's section that a broken header spells: its whole name or the
// beginning of exactly one; empty when it spells none.
std::string section_spelled(std::string_view spelled, const IniLayout &layout)
{
	if (spelled.empty())
		return {};
	std::string found;
	for (const std::string &section : layout.sections) {
		if (equal_no_case(section, spelled))
			return section;
		// With sections "output" and "outline", the spelling "outp" finds the first, while "out"
		// fits both and gives nothing: keys are sent home rather than into a guessed section.
		if (begins_no_case(section, spelled)) {
			if (!found.empty())
				return {};
			found = section;
		}
	}
	return found;
}

// May return an empty name, when the layout has no sections or its home_of gives none;
// read_ini_text then leaves the key out.
std::string home_section(std::string_view key, const IniLayout &layout)
{
	if (layout.home_of)
		return layout.home_of(key);
	return layout.sections.empty() ? std::string() : layout.sections.front();
}

std::string lowered(std::string text)
{
	for (char &c : text)
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c + 32);
	return text;
}

// One section being gathered by read_ini_text. `entries` keeps the order of the file for the
// output, and `names` serves only to spot repeats.
struct Section {
	std::string name;
	std::vector<std::pair<std::string, std::string>> entries;
	// The entries' names, lowered: a name given again is told at once.
	std::unordered_set<std::string> names;
};

} // namespace

// Walks the bytes line by line, gathers the readable entries by section, then writes them out as
// fresh text. A damaged line adds a problem and the walk goes on, so one bad line does not cost
// its neighbours.
IniText read_ini_text(std::string_view bytes, const IniLayout &layout)
{
	IniText result;
	// A byte order mark left in place would stand before the first '[' and keep that header from
	// being recognised.
	if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
		bytes.remove_prefix(3);

	std::vector<Section> sections;
	// Finds a section without regard to case or adds it, so "[Main]" and a later "[main]" merge
	// under the first spelling. The reference points into the vector and holds only until the next
	// section is added.
	auto section_named = [&sections](const std::string &name) -> Section & {
		for (Section &section : sections)
			if (equal_no_case(section.name, name))
				return section;
		sections.push_back({name, {}, {}});
		return sections.back();
	};
	auto problem = [&result](size_t line, std::string what, std::string section) {
		result.problems.push_back({line, std::move(what), std::move(section)});
	};

	// The section the lines are in. `known` is false above every header and
	// after a header that names none of the layout's sections: each key then
	// goes home.
	std::string current;
	bool known = false;
	// Set once a broken header has been reported. Keys sent home after it are not reported one by
	// one, since the header's own problem already marks the file as damaged.
	bool lost_header = false;
	size_t line_number = 0;
	size_t at = 0;
	while (at < bytes.size()) {
		size_t end = at;
		while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
			end++;
		// False only when the bytes run out before a line break, which is how a cut-off last line
		// is told.
		const bool terminated = end < bytes.size();
		const std::string_view line = bytes.substr(at, end - at);
		at = end;
		// Takes "\r\n" as one break and also accepts a lone '\r' or '\n', so line numbers stay
		// right for each of these styles.
		if (at < bytes.size() && bytes[at] == '\r')
			at++;
		if (at < bytes.size() && bytes[at] == '\n')
			at++;
		line_number++;

		// Empty while the section is unknown; problems_touch_section counts such a problem against
		// whichever section it is asked about.
		const std::string where = known ? current : std::string();
		// Blank lines and comments are passed over before the damage checks, so a comment with odd
		// bytes, or one without a final line break, does not make the file damaged.
		const std::string_view content = trim_left(line);
		if (content.empty() || content.front() == '#')
			continue;
		const char *damage = nullptr;
		if (line.find('\0') != std::string_view::npos)
			damage = "it holds a NUL byte";
		else if (!is_utf8(line))
			damage = "it holds bytes that are not text";
		else if (!terminated)
			damage = "the file ends inside it";
		if (damage) {
			problem(line_number, damage, where);
			// A header that did not read: what follows is in no known section.
			if (content.front() == '[') {
				known = false;
				lost_header = true;
			}
			continue;
		}
		if (content.front() == '[') {
			const size_t close = content.find(']');
			// The name lies between '[' and ']', so "[]" has its ']' at 1 and is refused, while
			// "[ab]" has it at 3 and gives "ab".
			if (close != std::string_view::npos && close > 1) {
				current = std::string(content.substr(1, close - 1));
				known = true;
				section_named(current);
				continue;
			}
			const std::string_view spelled = close == std::string_view::npos ? trim(content.substr(1))
											 : std::string_view();
			current = section_spelled(spelled, layout);
			known = !current.empty();
			lost_header = true;
			problem(line_number,
				close == std::string_view::npos ? "a section header without its ']'"
								: "a section header without a name",
				current);
			if (known)
				section_named(current);
			continue;
		}
		// Only the first '=' divides the line: "k=a=b" is the key "k" with the value "a=b", so
		// values may hold '=' themselves.
		const size_t equals = content.find('=');
		if (equals == std::string_view::npos || equals == 0) {
			problem(line_number, "it is no name=value line", where);
			continue;
		}
		const std::string name(content.substr(0, equals));
		std::string section_name = current;
		if (!known) {
			// Blanks before '=' stay part of the stored name; they are trimmed only for looking up
			// the home section.
			section_name = home_section(trim(name), layout);
			if (!lost_header)
				problem(line_number, "it stands above every section header", "");
		}
		// No key is dropped here from a file that counts as whole: an empty section means that
		// either the broken header or the key itself was reported above.
		if (section_name.empty())
			continue;
		Section &section = section_named(section_name);
		// The first value of a repeated name wins, compared without case: after "k=1" a line "K=2"
		// adds nothing and is no problem.
		if (section.names.insert(lowered(name)).second)
			section.entries.emplace_back(name, std::string(content.substr(equals + 1)));
	}

	// `text` and `keys` are filled in the same pass so that they agree; a section without entries
	// still gets its header but adds no key.
	for (const Section &section : sections) {
		result.text += "[" + section.name + "]\n";
		for (const auto &[name, value] : section.entries) {
			result.text += name + "=" + value + "\n";
			result.keys.push_back({section.name, name});
		}
	}
	return result;
}

// Five problems give the first three and "; and 2 more". The texts name lines and kinds of damage,
// not contents, so the result can be logged.
std::string describe_problems(const std::vector<IniProblem> &problems)
{
	constexpr size_t shown = 3;
	std::string text;
	for (size_t i = 0; i < problems.size() && i < shown; i++)
		text += (i ? "; " : "") + std::string("line ") + std::to_string(problems[i].line) + ": " +
			problems[i].what;
	if (problems.size() > shown)
		text += "; and " + std::to_string(problems.size() - shown) + " more";
	return text;
}

bool problems_touch_section(const std::vector<IniProblem> &problems, std::string_view section)
{
	for (const IniProblem &problem : problems)
		if (problem.section.empty() || equal_no_case(problem.section, section))
			return true;
	return false;
}

std::vector<IniKey> keys_missing(const std::vector<IniKey> &kept, const std::vector<IniKey> &now)
{
	// Joins section and name with a line break, which a name read from a line cannot hold, so that
	// "a" + "bc" and "ab" + "c" stay different keys.
	auto lower = [](const IniKey &key) {
		return lowered(key.section + '\n' + key.name);
	};
	std::set<std::string> present;
	for (const IniKey &key : now)
		present.insert(lower(key));
	std::vector<IniKey> missing;
	for (const IniKey &key : kept)
		if (!present.count(lower(key)))
			missing.push_back(key);
	return missing;
}

std::vector<std::string> key_names_in(const std::vector<IniKey> &keys, std::string_view section)
{
	std::vector<std::string> names;
	for (const IniKey &key : keys)
		if (equal_no_case(key.section, section))
			names.push_back(key.name);
	return names;
}

// tm counts years from 1900 and months from 0: year 126, month 0, day 5 at 09:07:03 gives
// ".bak-20260105-090703", and attempt 2 adds "-2".
std::string damaged_copy_path(const std::string &path, const std::tm &local_time, unsigned attempt)
{
	char stamp[32];
	std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d-%02d%02d%02d", local_time.tm_year + 1900,
		      local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour, local_time.tm_min,
		      local_time.tm_sec);
	std::string copy = path + ".bak-" + stamp;
	if (attempt > 1)
		copy += "-" + std::to_string(attempt);
	return copy;
}

// ---- with the host ----------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// What a damaged open noted for the user; UI thread.
struct Notices {
	DamagedFileListener listener;
	// Filled only while no listener is set; setting one empties it.
	std::vector<DamagedFileNotice> pending;
	// The copies told about already in this process.
	std::set<std::string> told;
} notices;

// Reports each copy once per process, or each path when there is no copy. Opening the same damaged
// content again finds the same copy and so stays quiet.
void tell(const DamagedFileNotice &notice)
{
	if (!notices.told.insert(notice.copy_path.empty() ? notice.path : notice.copy_path).second)
		return;
	if (notices.listener)
		notices.listener({notice});
	else
		notices.pending.push_back(notice);
}

// The whole file; `exists` false (and true returned) when there is none.
bool read_bytes(const std::string &path, std::string &bytes, bool &exists, std::string &why)
{
	bytes.clear();
	// Tells an absent file, which is a normal first start, from one that is there but cannot be
	// read, which must not be replaced.
	exists = os_file_exists(path.c_str());
	if (!exists)
		return true;
	FILE *in = os_fopen(path.c_str(), "rb");
	if (!in) {
		why = std::strerror(errno);
		return false;
	}
	char buffer[65536];
	size_t n = 0;
	while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0)
		bytes.append(buffer, n);
	// fread returns 0 both at the end and on an error; without this check a half-read file would
	// pass for a shorter one.
	const bool failed = ferror(in) != 0;
	if (failed)
		why = std::strerror(errno);
	fclose(in);
	return !failed;
}

#ifndef _WIN32
bool sync_path(const std::string &path, int flags)
{
	const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
	if (fd < 0)
		return false;
	const bool synced = ::fsync(fd) == 0;
	::close(fd);
	return synced;
}
#endif

// Makes the file's bytes durable before it is renamed anywhere.
bool sync_file(const std::string &path)
{
#ifndef _WIN32
	return sync_path(path, O_RDONLY);
#else
	(void)path;
	return true;
#endif
}

// And the rename itself.
void sync_directory_of(const std::string &path)
{
#ifndef _WIN32
	const fs::path parent = fs::u8path(path).parent_path();
	// The result is not used: the file is already in place under its name, and a failed flush here
	// does not undo that.
	sync_path(parent.empty() ? std::string(".") : parent.u8string(), O_RDONLY | O_DIRECTORY);
#else
	(void)path;
#endif
}

// Writes `bytes` to a new file (`exclusive`: one that did not exist, with
// mode 0600) and flushes it to the disk.
bool write_new_file(const std::string &path, const std::string &bytes, bool exclusive)
{
#ifndef _WIN32
	// O_EXCL makes the creation fail rather than overwrite an existing file, and O_NOFOLLOW
	// refuses a symbolic link at the path. Without `exclusive`, a leftover temporary file is
	// simply emptied and reused.
	const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
	const int fd = ::open(path.c_str(), flags, exclusive ? 0600 : 0644);
	// Returns before any unlink, so a file that was already there survives, and errno still tells
	// keep_copy why the open failed.
	if (fd < 0)
		return false;
	size_t written = 0;
	while (written < bytes.size()) {
		// A write may take only part of the bytes or be interrupted by a signal; the loop goes on
		// from what was written, and other failures leave `written` short.
		const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		written += static_cast<size_t>(n);
	}
	const bool whole = written == bytes.size() && ::fsync(fd) == 0;
	// Removes an incomplete file, so that no partial copy or partial settings text stays behind.
	if (::close(fd) != 0 || !whole) {
		::unlink(path.c_str());
		return false;
	}
	return true;
#else
	if (exclusive && os_file_exists(path.c_str()))
		return false;
	FILE *out = os_fopen(path.c_str(), "wb");
	if (!out)
		return false;
	// Writes the bytes as one item, so 1 means all of them; empty input would return 0 and is let
	// through separately.
	const bool whole = bytes.empty() || fwrite(bytes.data(), bytes.size(), 1, out) == 1;
	if (fclose(out) != 0 || !whole) {
		os_unlink(path.c_str());
		return false;
	}
	return true;
#endif
}

// A copy of the damaged bytes beside the file: one already there with the
// same bytes, or a new dated one. Empty when none could be made.
std::string keep_copy(const std::string &path, const std::string &bytes)
{
	const fs::path file = fs::u8path(path);
	const std::string prefix = file.filename().u8string() + ".bak-";
	std::error_code error;
	// Compares sizes first so that only likely matches are read. Without this search, each open of
	// an unchanged damaged file would add another dated copy.
	for (const fs::directory_entry &entry :
	     fs::directory_iterator(file.parent_path().empty() ? fs::path(".") : file.parent_path(), error)) {
		std::error_code entry_error;
		const std::string name = entry.path().filename().u8string();
		if (name.compare(0, prefix.size(), prefix) != 0 || !entry.is_regular_file(entry_error) ||
		    entry.file_size(entry_error) != bytes.size())
			continue;
		std::string held;
		bool exists = false;
		std::string why;
		if (read_bytes(entry.path().u8string(), held, exists, why) && held == bytes)
			return entry.path().u8string();
	}

	const std::time_t now = std::time(nullptr);
	std::tm local{};
#ifdef _WIN32
	localtime_s(&local, &now);
#else
	localtime_r(&now, &local);
#endif
	// Several copies may fall within one second, so the attempt number keeps their names apart, up
	// to 100 tries.
	for (unsigned attempt = 1; attempt <= 100; attempt++) {
		const std::string copy = damaged_copy_path(path, local, attempt);
		if (os_file_exists(copy.c_str()))
			continue;
		if (write_new_file(copy, bytes, true)) {
			sync_directory_of(copy);
			return copy;
		}
		// Another process may take the name between the check and the creation; then the next one
		// is tried. Other errors, such as a full disk, would likely meet the next name too, so it
		// gives up.
		if (errno != EEXIST)
			return {};
	}
	return {};
}

} // namespace

void set_damaged_file_listener(DamagedFileListener listener)
{
	notices.listener = std::move(listener);
	if (!notices.listener || notices.pending.empty())
		return;
	std::vector<DamagedFileNotice> pending;
	// The list is emptied before the call, so a listener that sets a listener again does not
	// receive the same notices twice.
	pending.swap(notices.pending);
	notices.listener(pending);
}

// Both parts are needed: if the key went from the config but stayed in `kept`, the next save would
// find it missing and refuse.
void remove_settings_key(SettingsFile &file, const std::string &section, const std::string &name)
{
	if (file.handle)
		config_remove_value(file.handle, section.c_str(), name.c_str());
	const std::vector<IniKey> gone{{section, name}};
	// Asks keys_missing about one key at a time: an empty answer means it is the removed one,
	// matched without case.
	file.kept.erase(std::remove_if(file.kept.begin(), file.kept.end(),
				       [&](const IniKey &key) { return keys_missing({key}, gone).empty(); }),
			file.kept.end());
}

void close_settings_file(SettingsFile &file)
{
	if (file.handle)
		config_close(file.handle);
	file = SettingsFile{};
}

bool open_settings_file(const std::string &path, const IniLayout &layout, SettingsFile &file)
{
	close_settings_file(file);
	std::string bytes;
	bool exists = false;
	std::string why;
	if (!read_bytes(path, bytes, exists, why)) {
		// Nothing of it is known: its values are the defaults, and it is
		// never saved over.
		nb_log(LOG_WARNING,
		       "Settings file '%s' could not be read (%s) — using the defaults; it is not saved over",
		       path.c_str(), why.c_str());
		file.path = path;
		file.layout = layout;
		file.write_path = path + ".tmp";
		// Together with the empty copy_path this makes save_settings_file refuse, so the defaults
		// in memory cannot replace the unread file.
		file.damaged = true;
		file.reason = "it could not be read: " + why;
		tell({path, "", file.reason});
		if (config_open_string(&file.handle, "") != CONFIG_SUCCESS) {
			close_settings_file(file);
			return false;
		}
		return true;
	}

	const IniText read = read_ini_text(bytes, layout);
	file.path = path;
	file.layout = layout;
	file.write_path = path + ".tmp";
	// The keys that the next save must find again in the new file.
	file.kept = read.keys;
	file.problems = read.problems;
	file.damaged = !read.whole();
	if (file.damaged) {
		file.reason = describe_problems(read.problems);
		// Made at the open, while the damaged bytes are at hand; save_settings_file relies on the
		// path being set before it replaces the file.
		file.copy_path = keep_copy(path, bytes);
		if (!file.copy_path.empty())
			nb_log(LOG_WARNING,
			       "Settings file '%s' could not be read whole (%s) — kept a copy as '%s'; using the "
			       "values that could be read",
			       path.c_str(), file.reason.c_str(), file.copy_path.c_str());
		else
			nb_log(LOG_WARNING,
			       "Settings file '%s' could not be read whole (%s) — no copy of it could be kept, so it "
			       "is not replaced; using the values that could be read",
			       path.c_str(), file.reason.c_str());
		tell({path, file.copy_path, file.reason});
	}

	// The host parses our text of the readable lines, from the file that its
	// saves write before each is renamed over the real one.
	if (!write_new_file(file.write_path, read.text, false) ||
	    config_open(&file.handle, file.write_path.c_str(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS) {
		file.handle = nullptr;
		os_unlink(file.write_path.c_str());
		// The fallback config has no file behind it: its values can be used, but config_save has
		// nowhere to write them.
		if (config_open_string(&file.handle, read.text.c_str()) != CONFIG_SUCCESS) {
			nb_log(LOG_WARNING, "Settings file '%s' could not be opened", path.c_str());
			close_settings_file(file);
			return false;
		}
		nb_log(LOG_WARNING, "Settings file '%s' cannot be written beside — changes to it are not saved",
		       path.c_str());
		return true;
	}
	// The config now holds its values in memory, so the temporary file can go; the next save
	// creates it again.
	os_unlink(file.write_path.c_str());
	return true;
}

// Each failure before the rename removes the temporary file and leaves the real one as it was,
// with the handle still open, so a later save can try again.
bool save_settings_file(SettingsFile &file)
{
	if (!file.handle)
		return false;
	// A damaged file may be replaced once its original bytes are kept in a copy; without one, the
	// file itself is the only record.
	if (file.damaged && file.copy_path.empty()) {
		nb_log(LOG_WARNING,
		       "Settings file '%s' not saved — it could not be read whole and no copy of it could be kept",
		       file.path.c_str());
		return false;
	}
	// The host writes nothing at all for a config without a section.
	const bool written = config_num_sections(file.handle) == 0
				     ? write_new_file(file.write_path, std::string(), false)
				     : config_save(file.handle) == CONFIG_SUCCESS && sync_file(file.write_path);
	std::string bytes;
	bool exists = false;
	std::string why;
	if (!written || !read_bytes(file.write_path, bytes, exists, why) || !exists) {
		nb_log(LOG_WARNING, "Settings file '%s' not saved — its new copy could not be written",
		       file.path.c_str());
		os_unlink(file.write_path.c_str());
		return false;
	}
	const IniText check = read_ini_text(bytes, file.layout);
	// If `kept` holds a and b but the new file only a, b is missing and the save is refused. Keys
	// added since the open are no obstacle; only lost ones count.
	const std::vector<IniKey> missing = keys_missing(file.kept, check.keys);
	if (!check.whole() || !missing.empty()) {
		if (!missing.empty())
			nb_log(LOG_WARNING,
			       "Settings file '%s' not saved — the new file lacked %zu of the keys it held (first: "
			       "[%s] %s)",
			       file.path.c_str(), missing.size(), missing.front().section.c_str(),
			       missing.front().name.c_str());
		else
			nb_log(LOG_WARNING, "Settings file '%s' not saved — the new file did not read back whole (%s)",
			       file.path.c_str(), describe_problems(check.problems).c_str());
		os_unlink(file.write_path.c_str());
		return false;
	}
	// The rename comes last, after the flush and the check, so the real path holds either the old
	// file or a verified new one.
	if (os_rename(file.write_path.c_str(), file.path.c_str()) != 0) {
		nb_log(LOG_WARNING, "Settings file '%s' not saved — the new file could not replace it",
		       file.path.c_str());
		os_unlink(file.write_path.c_str());
		return false;
	}
	sync_directory_of(file.path);
	// Keys added since the open are guarded from now on too, and keys removed on purpose are no
	// longer asked for.
	file.kept = check.keys;
	// The file on disk is now one that read back whole, so later saves no longer depend on a copy.
	file.damaged = false;
	return true;
}
