#include "config/vertical-settings.hpp"

#include <atomic>
#include <cstdlib>
#include <iterator>

#include <util/dstr.h>

#include "base/module-log.hpp"
#include "config/key-protection.hpp"

namespace {

using Row = SettingRow<VerticalSettings>;

std::atomic<bool> plain_key_warned{false};

// A choice held as its text, any text that `valid` takes.
template<std::string VerticalSettings::*member, bool (*valid)(const std::string &)>
bool parse_checked_text(const std::string &stored, VerticalSettings &into)
{
	if (!valid(stored))
		return false;
	into.*member = stored;
	return true;
}

template<std::string VerticalSettings::*member> std::string format_text(const VerticalSettings &from)
{
	return from.*member;
}

bool parse_tracks(const std::string &stored, VerticalSettings &into)
{
	return parse_audio_tracks(stored, into.audio_tracks);
}

std::string format_tracks(const VerticalSettings &from)
{
	return audio_tracks_text(from.audio_tracks);
}

bool parse_recording_container(const std::string &stored, VerticalSettings &into)
{
	return parse_container(stored.c_str(), into.recording_container);
}

std::string format_recording_container(const VerticalSettings &from)
{
	return container_name(from.recording_container);
}

using S = VerticalSettings;

static_assert(max_transition_kind_length == 64, "the transition kind's rule below names the limit");

// The profile file's settings, section VerticalCanvas. The ini keys are what
// stored files hold and must not change; the remote names are what
// obs-websocket clients send.
const Row rows[] = {
	text_row("rtmpurl", &S::server).shown_as("server"),
	secret_row(stream_key_ini_key, &S::stream_key).shown_as("hasStreamKey"),
	number_row("videobitrate", &S::video_bitrate, video_bitrate_rule).settable_as("videoBitrate"),
	choice_row<S>("encoderpreset", default_encoder_preset,
		      parse_checked_text<&S::encoder_preset, is_encoder_preset>, format_text<&S::encoder_preset>,
		      "an x264 preset, ultrafast to veryslow", encoder_presets, std::size(encoder_presets))
		.settable_as("encoderPreset"),
	number_row("canvaswidth", &S::canvas_width, canvas_width_rule).settable_as("canvasWidth", true),
	number_row("canvasheight", &S::canvas_height, canvas_height_rule).settable_as("canvasHeight", true),
	number_row("fpsnum", &S::fps_num, fps_num_rule).settable_as("fpsNum", true),
	number_row("fpsden", &S::fps_den, fps_den_rule).settable_as("fpsDen", true),
	flag_row("autostartwithmain", &S::auto_start_with_main, default_auto_start_with_main)
		.settable_as("autoStartWithMain"),
	flag_row("useactivesceneaudio", &S::use_active_scene_audio, default_use_active_scene_audio)
		.settable_as("useActiveSceneAudio", true),
	choice_row<S>("audiotracks", audio_tracks_text(default_audio_tracks), parse_tracks, format_tracks, "all or 1"),
	// The host's id of the kind; whether the host has it is for the canvas.
	choice_row<S>("transitionkind", default_transition_kind,
		      parse_checked_text<&S::transition_kind, is_transition_kind_text>,
		      format_text<&S::transition_kind>, "a transition's id: letters, digits, _ - and ., at most 64"),
	number_row("transitionduration", &S::transition_duration_ms, transition_duration_rule),
	text_row("recfolder", &S::recording_folder),
	choice_row<S>("reccontainer", container_name(default_recording_container), parse_recording_container,
		      format_recording_container, "mkv, mp4, mov, flv, ts or hybrid_mp4"),
	text_row("recpattern", &S::recording_pattern),
	flag_row("recwithmain", &S::record_with_main, default_record_with_main),
	number_row("replayseconds", &S::replay_seconds, replay_seconds_rule),
};

std::string default_text(const Row &row)
{
	switch (row.kind) {
	case SettingKind::number:
		return std::to_string(row.rule->fallback);
	case SettingKind::flag:
		return row.fallback_flag ? "true" : "false";
	case SettingKind::text:
	case SettingKind::secret:
	case SettingKind::choice:
		break;
	}
	return row.fallback_text;
}

// The row's value from the text a file holds (null: the default). Sets
// `adjusted` when the text is not the value's own.
void read_row(const Row &row, const char *stored, VerticalSettings &into, bool &adjusted)
{
	adjusted = false;
	const std::string text = stored ? stored : default_text(row);
	switch (row.kind) {
	case SettingKind::text:
		into.*row.text = text;
		return;
	case SettingKind::secret: {
		std::string plain;
		adjusted = key_protection::open(text, plain) == key_protection::OpenResult::failed;
		into.*row.text = plain;
		return;
	}
	case SettingKind::number: {
		const CheckedValue checked = check_stored_uint(text.c_str(), *row.rule);
		into.*row.number = checked.value;
		adjusted = checked.adjusted;
		return;
	}
	case SettingKind::flag:
		// As the host reads a switch: "true" or a non-zero number.
		into.*row.flag = astrcmpi(text.c_str(), "true") == 0 || strtoull(text.c_str(), nullptr, 10) != 0;
		return;
	case SettingKind::choice:
		if (!row.parse(text, into)) {
			row.parse(row.fallback_text, into);
			adjusted = true;
		}
		return;
	}
}

} // namespace

SettingTable<VerticalSettings> vertical_setting_rows()
{
	return {rows, std::size(rows)};
}

const SettingRow<VerticalSettings> *find_setting_row(const std::string &key)
{
	for (const Row &row : rows)
		if (key == row.key)
			return &row;
	return nullptr;
}

const SettingRow<VerticalSettings> *find_remote_row(const std::string &name)
{
	for (const Row &row : rows)
		if (row.remote && name == row.remote)
			return &row;
	return nullptr;
}

std::string setting_text(const Row &row, const VerticalSettings &settings)
{
	switch (row.kind) {
	case SettingKind::text:
	case SettingKind::secret:
		return settings.*row.text;
	case SettingKind::number:
		return std::to_string(settings.*row.number);
	case SettingKind::flag:
		return settings.*row.flag ? "true" : "false";
	case SettingKind::choice:
		break;
	}
	return row.format(settings);
}

bool same_setting(const Row &row, const VerticalSettings &a, const VerticalSettings &b)
{
	return setting_text(row, a) == setting_text(row, b);
}

void copy_setting(const Row &row, const VerticalSettings &from, VerticalSettings &to)
{
	switch (row.kind) {
	case SettingKind::text:
	case SettingKind::secret:
		to.*row.text = from.*row.text;
		return;
	case SettingKind::number:
		to.*row.number = from.*row.number;
		return;
	case SettingKind::flag:
		to.*row.flag = from.*row.flag;
		return;
	case SettingKind::choice:
		row.parse(row.format(from), to);
		return;
	}
}

void register_setting_defaults(config_t *config, const char *section)
{
	for (const Row &row : rows) {
		switch (row.kind) {
		case SettingKind::number:
			config_set_default_uint(config, section, row.key, row.rule->fallback);
			break;
		case SettingKind::flag:
			config_set_default_bool(config, section, row.key, row.fallback_flag);
			break;
		case SettingKind::text:
		case SettingKind::secret:
		case SettingKind::choice:
			config_set_default_string(config, section, row.key, row.fallback_text);
			break;
		}
	}
}

VerticalSettings read_settings(config_t *config, const char *section, SettingReport report)
{
	VerticalSettings settings;
	if (!config)
		return settings;
	for (const Row &row : rows) {
		const char *stored = config_get_string(config, section, row.key);
		bool adjusted = false;
		read_row(row, stored, settings, adjusted);
		if (!adjusted || !report)
			continue;
		if (row.kind == SettingKind::secret) {
			nb_log(LOG_WARNING,
			       "Stored stream key could not be decrypted — enter it again in the settings");
			continue;
		}
		const std::string allowed = row.kind == SettingKind::number ? describe_rule(*row.rule) : row.allowed;
		report(row.key, stored ? stored : "", setting_text(row, settings), allowed);
	}
	return settings;
}

void write_settings(config_t *config, const char *section, const VerticalSettings &settings,
		    const VerticalSettings *before)
{
	if (!config)
		return;
	for (const Row &row : rows) {
		if (before && same_setting(row, *before, settings))
			continue;
		const char *stored = config_get_string(config, section, row.key);
		VerticalSettings held;
		bool adjusted = false;
		read_row(row, stored, held, adjusted);
		const std::string text = setting_text(row, settings);
		if (row.kind == SettingKind::secret) {
			if (same_setting(row, held, settings))
				continue;
			std::string sealed;
			// Nothing to hide in an empty key.
			if (!text.empty() &&
			    key_protection::seal(text, sealed) == key_protection::SealResult::unavailable)
				warn_key_stored_as_typed();
			config_set_string(config, section, row.key, sealed.c_str());
			continue;
		}
		if (stored && text == stored)
			continue;
		switch (row.kind) {
		case SettingKind::number:
			config_set_uint(config, section, row.key, settings.*row.number);
			break;
		case SettingKind::flag:
			config_set_bool(config, section, row.key, settings.*row.flag);
			break;
		case SettingKind::text:
		case SettingKind::secret:
		case SettingKind::choice:
			config_set_string(config, section, row.key, text.c_str());
			break;
		}
	}
}

void warn_key_stored_as_typed()
{
	if (!plain_key_warned.exchange(true))
		nb_log(LOG_WARNING, "Stream key protection unavailable — the key is stored as typed");
}
