#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "config/vertical-settings.hpp"
#include "output/start-problem.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QWidget;

// The vertical stream's settings of the current host profile. Takes a copy
// of the whole value when built, shows it, and on Save hands the edited
// value back to the store whole; nothing is written before.
class SettingsDialog : public QDialog {
	Q_OBJECT

public:
	explicit SettingsDialog(QWidget *parent = nullptr);

protected:
	void showEvent(QShowEvent *event) override;

signals:
	// Save stored the whole value into the profile file's keys: the owner
	// applies it and writes the file.
	void settingsSaved();

private slots:
	void on_save_clicked();
	void on_toggle_key_visibility();
	void on_fps_changed();
	void on_transition_kind_changed();

private:
	void loadValues();
	// As large as the groups ask, no larger than the screen.
	void fitToScreen();
	int scrollAreaExtra() const;
	// On request (layout_log_requested): where the dialog and its Save are
	// on the screen and whether any text is cut, once shown.
	void logLayout();
	// The Recording group: folder, container, file name pattern, start with
	// the main recording, replay buffer length.
	// The Stream group's server and key: the only place the dialog reads or
	// writes them. Save goes on only while the server passes its check;
	// otherwise the problem shows under the field.
	void buildStreamGroup(class QGroupBox *group, class QFormLayout *form);
	void loadStreamValues();
	bool checkStreamValues();
	void saveStreamValues();
	// The destinations after the first, under its fields: a list with each
	// one's enabled tick, and Add, Edit and Remove. Their values live in
	// `edited` alone, saved with the rest.
	void buildDestinationList(class QGroupBox *group, class QFormLayout *form);
	void loadDestinationList();
	void on_destination_ticked(QListWidgetItem *item);
	void on_destination_selected();
	// Opens the destination dialog on the one at `index` of `edited`, or on
	// a new one when there is none.
	void editDestination(size_t index);
	void buildRecordingGroup(class QVBoxLayout *layout);
	void loadRecordingValues();
	void saveRecordingValues();

	// The copy being edited; what Save hands back.
	VerticalSettings edited;

	QScrollArea *scroll = nullptr;
	class QDialogButtonBox *buttons = nullptr;
	QLineEdit *url_edit = nullptr;
	// Under the server: why Save refused it, in the theme's error colour;
	// hidden while there is nothing to say.
	QLabel *server_problem = nullptr;
	QLineEdit *key_edit = nullptr;
	QPushButton *show_key_button = nullptr;
	QListWidget *destination_list = nullptr;
	QPushButton *add_destination_button = nullptr;
	QPushButton *edit_destination_button = nullptr;
	QPushButton *remove_destination_button = nullptr;
	QPointer<class DestinationDialog> destination_dialog;
	QSpinBox *bitrate_spin = nullptr;
	QSpinBox *width_spin = nullptr;
	QSpinBox *height_spin = nullptr;
	QSpinBox *fps_num_spin = nullptr;
	QSpinBox *fps_den_spin = nullptr;
	QCheckBox *auto_start_check = nullptr;
	QCheckBox *scene_audio_check = nullptr;
	QComboBox *preset_combo = nullptr;
	QComboBox *audio_tracks_combo = nullptr;
	// The host's transition kinds by display name, each with its id.
	QComboBox *transition_combo = nullptr;
	QSpinBox *transition_duration_spin = nullptr;
	// What the frame rate entered gives against the host's main rate.
	QLabel *fps_note = nullptr;
	uint32_t main_fps_num = 0;
	uint32_t main_fps_den = 0;

	QLineEdit *recording_folder_edit = nullptr;
	QComboBox *recording_container_combo = nullptr;
	QLineEdit *recording_pattern_edit = nullptr;
	QCheckBox *record_with_main_check = nullptr;
	QSpinBox *replay_seconds_spin = nullptr;
};

// One destination's name, server, stream key, enabled, audio and own
// bitrate. OK goes on only with a name no other destination has and a server
// that passes server_save_problem; otherwise the problem shows under the
// fields. The key is never shown in the clear.
class DestinationDialog : public QDialog {
	Q_OBJECT

public:
	// `others`: the names of every other destination.
	DestinationDialog(const DestinationSettings &destination, std::vector<std::string> others, bool is_new,
			  QWidget *parent = nullptr);
	// The value as entered; what OK accepted.
	const DestinationSettings &value() const { return destination; }

private:
	void on_ok_clicked();
	void showProblem(const QString &text, QWidget *field);

	DestinationSettings destination;
	std::vector<std::string> others;
	QLineEdit *name_edit = nullptr;
	QLineEdit *server_edit = nullptr;
	QLineEdit *key_edit = nullptr;
	QCheckBox *enabled_check = nullptr;
	QComboBox *audio_combo = nullptr;
	QSpinBox *bitrate_spin = nullptr;
	QLabel *problem = nullptr;
};

// What Save says of a server and key by the rules the stream checks at Start
// (check_stream_settings): `bad_server` for a server no stream could open,
// otherwise `none`. An empty server is kept (nothing streams until one is
// set), and an RTMP server may be saved before its key.
StartProblem server_save_problem(const std::string &server, const std::string &key);

// Runs the dialog modally; a null parent means the host's main window.
// `saved` runs when the user saves, before the dialog closes.
void open_settings_dialog(QWidget *parent, std::function<void()> saved);
