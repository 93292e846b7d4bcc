#include "ui/settings-dialog.hpp"

#include <algorithm>
#include <climits>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <obs-frontend-api.h>

#include "config/config-store.hpp"
#include "plugin/runtime.hpp"

namespace {

const char *const presets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
			       "medium",    "slow",      "slower",   "veryslow"};
constexpr int fallback_preset_index = 2; // "veryfast"

QSpinBox *make_spin(QWidget *parent, int minimum, int maximum, int step, const QString &suffix)
{
	auto *spin = new QSpinBox(parent);
	spin->setRange(minimum, maximum);
	spin->setSingleStep(step);
	spin->setSuffix(suffix);
	return spin;
}

// The stored values are unsigned; anything beyond int must clamp to the top
// of the range rather than wrap to a negative number.
int to_spin_value(uint32_t value)
{
	return static_cast<int>(std::min<uint32_t>(value, INT_MAX));
}

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent) : QDialog(parent)
{
	setWindowTitle(QString::fromUtf8("Vertical Canvas — Settings"));
	setMinimumWidth(440);
	setModal(true);

	auto *layout = new QVBoxLayout(this);
	layout->setSpacing(12);
	layout->setContentsMargins(16, 16, 16, 16);

	auto make_group = [&](const char *title) {
		auto *group = new QGroupBox(QString::fromUtf8(title), this);
		auto *form = new QFormLayout(group);
		form->setSpacing(8);
		layout->addWidget(group);
		return std::make_pair(group, form);
	};

	auto [stream_group, stream_form] = make_group("Stream");
	url_edit = new QLineEdit(stream_group);
	url_edit->setPlaceholderText("rtmp://a.rtmp.youtube.com/live2");
	stream_form->addRow("RTMP URL:", url_edit);
	auto *key_row = new QHBoxLayout();
	key_edit = new QLineEdit(stream_group);
	key_edit->setEchoMode(QLineEdit::Password);
	key_edit->setPlaceholderText("your-stream-key");
	show_key_button = new QPushButton("Show", stream_group);
	show_key_button->setCheckable(true);
	show_key_button->setFixedWidth(52);
	key_row->addWidget(key_edit);
	key_row->addWidget(show_key_button);
	stream_form->addRow("Stream Key:", key_row);

	auto [encoding_group, encoding_form] = make_group("Encoding");
	bitrate_spin = make_spin(encoding_group, 500, 51000, 100, " kbps");
	encoding_form->addRow("Video Bitrate:", bitrate_spin);
	preset_combo = new QComboBox(encoding_group);
	for (const char *preset : presets)
		preset_combo->addItem(preset);
	encoding_form->addRow("Encoder Preset:", preset_combo);

	auto [canvas_group, canvas_form] = make_group("Canvas");
	width_spin = make_spin(canvas_group, 16, 7680, 2, " px");
	canvas_form->addRow("Width:", width_spin);
	height_spin = make_spin(canvas_group, 16, 7680, 2, " px");
	canvas_form->addRow("Height:", height_spin);
	auto *fps_row = new QHBoxLayout();
	fps_num_spin = make_spin(canvas_group, 1, 240, 1, QString());
	auto *slash = new QLabel("/", canvas_group);
	slash->setFixedWidth(12);
	slash->setAlignment(Qt::AlignCenter);
	fps_den_spin = make_spin(canvas_group, 1, 1000, 1, QString());
	fps_row->addWidget(fps_num_spin);
	fps_row->addWidget(slash);
	fps_row->addWidget(fps_den_spin);
	canvas_form->addRow("FPS (num / den):", fps_row);
	// The canvas is built from these values only when the runtime is built,
	// so the note names the moments that really apply them.
	auto *canvas_note = new QLabel("<small><i>Canvas size and FPS changes take effect the next time OBS "
				       "starts or the profile is switched.</i></small>",
				       canvas_group);
	canvas_note->setTextFormat(Qt::RichText);
	canvas_note->setWordWrap(true);
	canvas_form->addRow(canvas_note);

	auto [behaviour_group, behaviour_form] = make_group("Behaviour");
	auto_start_check = new QCheckBox("Auto-start when main stream starts", behaviour_group);
	behaviour_form->addRow(auto_start_check);
	scene_audio_check = new QCheckBox("Use audio from active vertical scene", behaviour_group);
	behaviour_form->addRow(scene_audio_check);
	auto *audio_note = new QLabel("Audio source changes take effect the next time OBS starts or the profile "
				      "is switched.",
				      behaviour_group);
	audio_note->setTextFormat(Qt::PlainText);
	audio_note->setWordWrap(true);
	behaviour_form->addRow(audio_note);

	auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
	layout->addWidget(buttons);

	connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::on_save_clicked);
	connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
	connect(show_key_button, &QPushButton::toggled, this, &SettingsDialog::on_toggle_key_visibility);

	loadValues();
}

void SettingsDialog::loadValues()
{
	url_edit->setText(QString::fromStdString(get_rtmp_url()));
	key_edit->setText(QString::fromStdString(get_stream_key()));
	bitrate_spin->setValue(to_spin_value(get_video_bitrate()));
	width_spin->setValue(to_spin_value(get_canvas_width()));
	height_spin->setValue(to_spin_value(get_canvas_height()));
	fps_num_spin->setValue(to_spin_value(get_fps_num()));
	fps_den_spin->setValue(to_spin_value(get_fps_den()));
	auto_start_check->setChecked(get_auto_start_with_main());
	scene_audio_check->setChecked(get_use_active_scene_audio());

	int index = preset_combo->findText(QString::fromStdString(get_encoder_preset()),
					   Qt::MatchExactly | Qt::MatchCaseSensitive);
	preset_combo->setCurrentIndex(index >= 0 ? index : fallback_preset_index);
}

void SettingsDialog::on_save_clicked()
{
	if (url_edit->text().trimmed().isEmpty()) {
		QMessageBox::warning(this, "Validation", "RTMP URL cannot be empty.", QMessageBox::Ok);
		return;
	}

	set_rtmp_url(url_edit->text().toStdString().c_str());
	set_stream_key(key_edit->text().toStdString().c_str());
	set_video_bitrate(static_cast<uint32_t>(bitrate_spin->value()));
	set_canvas_width(static_cast<uint32_t>(width_spin->value()));
	set_canvas_height(static_cast<uint32_t>(height_spin->value()));
	set_fps_num(static_cast<uint32_t>(fps_num_spin->value()));
	set_fps_den(static_cast<uint32_t>(fps_den_spin->value()));
	set_auto_start_with_main(auto_start_check->isChecked());
	set_encoder_preset(preset_combo->currentText().toStdString().c_str());
	set_use_active_scene_audio(scene_audio_check->isChecked());

	save_settings();
	accept();
}

void SettingsDialog::on_toggle_key_visibility()
{
	const bool shown = show_key_button->isChecked();
	key_edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
	show_key_button->setText(shown ? "Hide" : "Show");
}

void open_settings_dialog(QWidget *parent)
{
	if (!parent)
		parent = static_cast<QWidget *>(obs_frontend_get_main_window());
	auto *dialog = new SettingsDialog(parent);
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	dialog->exec();
}
