#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <util/config-file.h>

// How the module's ini files are read and written: the one place that turns
// a file's bytes into a host config and a host config back into the file.
//
// A file is read from its bytes by read_ini_text, which keeps every line it
// can read and says which lines it could not (never what they held: a line
// may be the stream key). The host parses the readable lines from a text of
// ours, so that a NUL byte, a broken section header or a cut-off line never
// loses the lines around it. A file that could not be read whole is left as
// it is and copied aside once; a save writes a new file beside the old one,
// flushes it, reads it back and only renames it over the old one when it
// holds every key that was read.

// ---- host free --------------------------------------------------------------

// The sections a file holds, the first its main one, and the section a key
// belongs in when the file lost the header above it.
struct IniLayout {
	std::vector<std::string> sections;
	// Null: every such key belongs in the main section.
	std::string (*home_of)(std::string_view key) = nullptr;
};

struct IniKey {
	std::string section;
	std::string name;
};

struct IniProblem {
	// 1-based line of the file.
	size_t line = 0;
	// What was wrong, without the line's text.
	std::string what;
	// The section the line was in, or "" when that is not known.
	std::string section;
};

struct IniText {
	// The readable lines as the host's ini text: each section once, in the
	// order of the file, its keys in their order (a key given twice keeps
	// its first value, as the host reads it).
	std::string text;
	// The keys of `text`, in the same order.
	std::vector<IniKey> keys;
	std::vector<IniProblem> problems;
	bool whole() const { return problems.empty(); }
};

// Reads an ini file's bytes. A line counts as damaged when it holds a NUL
// byte or bytes that are no UTF-8 text, when it is neither blank, a comment
// ('#'), a section header nor name=value, and, for the last line, when the
// file ends inside it (the host always ends a file it writes with a line
// break). A damaged line is left out. A header without its ']' names the
// layout's section it spells (whole or a beginning of it); otherwise, and
// for keys above every header, each key goes to its home section. An empty
// file is whole and holds nothing.
IniText read_ini_text(std::string_view bytes, const IniLayout &layout);

// The problems for the log: the first few, and how many more.
std::string describe_problems(const std::vector<IniProblem> &problems);

// Whether a problem lies in `section` or in a part of the file whose section
// is not known.
bool problems_touch_section(const std::vector<IniProblem> &problems, std::string_view section);

// The keys of `kept` that `now` lacks (sections and names compare without
// case, as the host compares them).
std::vector<IniKey> keys_missing(const std::vector<IniKey> &kept, const std::vector<IniKey> &now);

// The names of `section`'s keys (case as stored).
std::vector<std::string> key_names_in(const std::vector<IniKey> &keys, std::string_view section);

// Where the copy of a damaged file goes: "<path>.bak-YYYYMMDD-HHMMSS", and
// with "-2", "-3", ... for the `attempt`s after the first.
std::string damaged_copy_path(const std::string &path, const std::tm &local_time, unsigned attempt = 1);

// ---- with the host ----------------------------------------------------------

// One of the module's ini files, open.
struct SettingsFile {
	config_t *handle = nullptr;
	std::string path;
	IniLayout layout;
	// The host's config writes here; a save renames it over `path`.
	std::string write_path;
	// What a save must write again.
	std::vector<IniKey> kept;
	// How the last open read it.
	bool damaged = false;
	std::vector<IniProblem> problems;
	std::string reason;
	// The copy of the damaged file; empty when none could be made, and then
	// the file is never replaced.
	std::string copy_path;
};

// Opens `path` (absent: empty, nothing stored). A file that could not be
// read whole is copied aside (one copy per content: a copy already beside it
// with the same bytes is used again), logged as a warning naming the file
// and the copy, and noted for the user (set_damaged_file_listener). False,
// with a warning, when the file exists but cannot be read or no config can
// be made; `file` is then closed.
bool open_settings_file(const std::string &path, const IniLayout &layout, SettingsFile &file);

// Writes the config to the file; true on success. Refused (with a warning,
// the old file untouched) when the new file lacks a key that was read, or
// when a damaged file could not be copied aside.
bool save_settings_file(SettingsFile &file);

// Removes `name` of `section` from the config, and from what a save must
// write again: the key was given up on purpose.
void remove_settings_key(SettingsFile &file, const std::string &section, const std::string &name);

void close_settings_file(SettingsFile &file);

// A damaged file, for the box that tells the user.
struct DamagedFileNotice {
	std::string path;
	std::string copy_path;
	std::string reason;
};
using DamagedFileListener = std::function<void(const std::vector<DamagedFileNotice> &)>;
// From now on each damaged file read is handed to `listener` (UI thread, at
// the open), once per copy kept in this process; those read before are
// handed over at once, together. Null: they are kept until a listener comes.
void set_damaged_file_listener(DamagedFileListener listener);
