// The settings dialog: what it shows for the stored profile values, what Save
// writes back, and what Cancel, the key toggle and a blank URL do.

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "config/config-store.hpp"
#include "frontend-stub.hpp"
#include "obs-host.hpp"
#include "process.hpp"
#include "ui-test-support.hpp"
#include "ui/settings-dialog.hpp"

using nbtest::HostLog;

namespace {

struct Widgets {
	QLineEdit *url = nullptr;
	QLineEdit *key = nullptr;
	QPushButton *show = nullptr;
	QSpinBox *bitrate = nullptr;
	QComboBox *preset = nullptr;
	QSpinBox *width = nullptr;
	QSpinBox *height = nullptr;
	QSpinBox *fps_num = nullptr;
	QSpinBox *fps_den = nullptr;
	QCheckBox *auto_start = nullptr;
	QCheckBox *scene_audio = nullptr;
};

QCheckBox *check_box(QWidget *dialog, const QString &text)
{
	for (auto *box : dialog->findChildren<QCheckBox *>())
		if (box->text() == text)
			return box;
	return nullptr;
}

Widgets widgets_of(QWidget *dialog)
{
	Widgets w;
	w.url = qobject_cast<QLineEdit *>(uitest::form_field(dialog, "RTMP URL:"));
	w.key = qobject_cast<QLineEdit *>(uitest::form_field(dialog, "Stream Key:"));
	for (auto *button : dialog->findChildren<QPushButton *>())
		if (button->isCheckable())
			w.show = button;
	w.bitrate = qobject_cast<QSpinBox *>(uitest::form_field(dialog, "Video Bitrate:"));
	w.preset = qobject_cast<QComboBox *>(uitest::form_field(dialog, "Encoder Preset:"));
	w.width = qobject_cast<QSpinBox *>(uitest::form_field(dialog, "Width:"));
	w.height = qobject_cast<QSpinBox *>(uitest::form_field(dialog, "Height:"));
	w.fps_num = qobject_cast<QSpinBox *>(uitest::form_field(dialog, "FPS (num / den):"));
	auto spins = dialog->findChildren<QSpinBox *>();
	for (auto *spin : spins)
		if (spin->maximum() == 1000)
			w.fps_den = spin;
	w.auto_start = check_box(dialog, "Auto-start when main stream starts");
	w.scene_audio = check_box(dialog, "Use audio from active vertical scene");
	return w;
}

bool complete(const Widgets &w)
{
	return w.url && w.key && w.show && w.bitrate && w.preset && w.width && w.height && w.fps_num && w.fps_den &&
	       w.auto_start && w.scene_audio;
}

} // namespace

class SettingsDialogTest : public ::testing::Test {
protected:
	nbtest::TempDir dir{"nimbrel-settings"};
	std::string profile_file() const { return dir.file("profile/nimbrel-vertical-canvas.ini"); }

	void SetUp() override
	{
		nbtest::frontend::reset();
		open_global_config_at(dir.file("global/settings-global.ini"));
		open_profile_config_at(profile_file());
	}
	void TearDown() override
	{
		close_config_files();
		nbtest::frontend::reset();
	}
	void store_raw(const char *key, const char *value)
	{
		config_set_string(profile_config(), config_section, key, value);
	}
};

TEST_F(SettingsDialogTest, BuildsTheWindowGroupsAndRows)
{
	SettingsDialog dialog;
	EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Vertical Canvas — Settings"));
	EXPECT_EQ(dialog.minimumWidth(), 440);
	EXPECT_TRUE(dialog.isModal());

	QStringList groups;
	for (auto *group : dialog.findChildren<QGroupBox *>())
		groups << group->title();
	EXPECT_EQ(groups, QStringList({"Stream", "Encoding", "Canvas", "Behaviour"}));

	Widgets w = widgets_of(&dialog);
	ASSERT_TRUE(complete(w));
	EXPECT_EQ(w.key->echoMode(), QLineEdit::Password);
	EXPECT_EQ(w.key->placeholderText(), "your-stream-key");
	EXPECT_FALSE(w.url->placeholderText().isEmpty());
	EXPECT_EQ(w.show->text(), "Show");
	EXPECT_EQ(w.show->width(), 52);
	EXPECT_FALSE(w.show->isChecked());

	struct SpinCase {
		QSpinBox *spin;
		int minimum, maximum, step;
		const char *suffix;
	};
	const SpinCase spins[] = {
		{w.bitrate, 500, 51000, 100, " kbps"}, {w.width, 16, 7680, 2, " px"},
		{w.height, 16, 7680, 2, " px"},        {w.fps_num, 1, 240, 1, ""},
		{w.fps_den, 1, 1000, 1, ""},
	};
	for (const auto &c : spins) {
		EXPECT_EQ(c.spin->minimum(), c.minimum);
		EXPECT_EQ(c.spin->maximum(), c.maximum);
		EXPECT_EQ(c.spin->singleStep(), c.step);
		EXPECT_EQ(c.spin->suffix(), c.suffix);
	}

	QStringList presets;
	for (int i = 0; i < w.preset->count(); i++)
		presets << w.preset->itemText(i);
	EXPECT_EQ(presets, QStringList({"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow",
					"slower", "veryslow"}));

	auto *buttons = dialog.findChild<QDialogButtonBox *>();
	ASSERT_NE(buttons, nullptr);
	EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Save | QDialogButtonBox::Cancel);

	// The two notes say when the canvas and audio settings really apply.
	QStringList notes;
	for (auto *label : dialog.findChildren<QLabel *>())
		if (label->wordWrap())
			notes << label->text();
	ASSERT_EQ(notes.size(), 2);
	EXPECT_TRUE(notes[0].contains("Canvas size and FPS changes take effect the next time OBS starts or the "
				      "profile is switched."));
	EXPECT_TRUE(notes[0].startsWith("<small><i>"));
	EXPECT_EQ(notes[1], "Audio source changes take effect the next time OBS starts or the profile is switched.");
}

TEST_F(SettingsDialogTest, LoadsEveryValueAndClampsOutOfRangeOnes)
{
	struct Case {
		const char *name;
		std::function<void()> store;
		std::function<void(const Widgets &)> check;
	};
	const Case cases[] = {
		{"defaults", [] {},
		 [](const Widgets &w) {
			 EXPECT_EQ(w.url->text(), "");
			 EXPECT_EQ(w.key->text(), "");
			 EXPECT_EQ(w.bitrate->value(), 4000);
			 EXPECT_EQ(w.preset->currentText(), "veryfast");
			 EXPECT_EQ(w.width->value(), 1080);
			 EXPECT_EQ(w.height->value(), 1920);
			 EXPECT_EQ(w.fps_num->value(), 30);
			 EXPECT_EQ(w.fps_den->value(), 1);
			 EXPECT_TRUE(w.auto_start->isChecked());
			 EXPECT_TRUE(w.scene_audio->isChecked());
		 }},
		{"stored values",
		 [] {
			 set_rtmp_url("rtmp://127.0.0.1/live");
			 set_stream_key("sekrit-ÿ");
			 set_video_bitrate(2500);
			 set_encoder_preset("slow");
			 set_canvas_width(720);
			 set_canvas_height(1280);
			 set_fps_num(60000);
			 set_fps_den(1001);
			 set_auto_start_with_main(false);
			 set_use_active_scene_audio(false);
		 },
		 [](const Widgets &w) {
			 EXPECT_EQ(w.url->text(), "rtmp://127.0.0.1/live");
			 EXPECT_EQ(w.key->text(), QString::fromUtf8("sekrit-ÿ"));
			 EXPECT_EQ(w.bitrate->value(), 2500);
			 EXPECT_EQ(w.preset->currentText(), "slow");
			 EXPECT_EQ(w.width->value(), 720);
			 EXPECT_EQ(w.height->value(), 1280);
			 EXPECT_EQ(w.fps_num->value(), 240);  // clamped
			 EXPECT_EQ(w.fps_den->value(), 1000); // clamped
			 EXPECT_FALSE(w.auto_start->isChecked());
			 EXPECT_FALSE(w.scene_audio->isChecked());
		 }},
		{"out of range",
		 [] {
			 set_video_bitrate(60000);
			 set_canvas_width(8);
			 set_canvas_height(4294967295u);
			 set_encoder_preset("Medium");
		 },
		 [](const Widgets &w) {
			 EXPECT_EQ(w.bitrate->value(), 51000);
			 EXPECT_EQ(w.width->value(), 16);
			 EXPECT_EQ(w.height->value(), 7680);
			 EXPECT_EQ(w.preset->currentText(), "veryfast"); // case-sensitive match
		 }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		open_profile_config_at(profile_file() + "." + c.name);
		c.store();
		SettingsDialog dialog;
		Widgets w = widgets_of(&dialog);
		ASSERT_TRUE(complete(w));
		c.check(w);
	}
}

TEST_F(SettingsDialogTest, SaveWritesEveryWidgetAndTheKeyOnlyInProtectedForm)
{
	set_video_bitrate(60000);
	set_canvas_width(8);
	store_raw("encoderpreset", "hand-written");

	auto done = uitest::when_modal(uitest::window_titled(QString::fromUtf8("Vertical Canvas — Settings")),
				       [](QWidget *dialog) {
					       Widgets w = widgets_of(dialog);
					       w.url->setText(" rtmp://127.0.0.1:1935/live");
					       w.key->setText("my-secret-key-42");
					       w.height->setValue(1280);
					       w.fps_num->setValue(60);
					       w.fps_den->setValue(2);
					       w.auto_start->setChecked(false);
					       uitest::click_standard_button(dialog, QDialogButtonBox::Save);
				       });
	open_settings_dialog(nullptr);
	ASSERT_TRUE(*done);

	// Written as typed (the leading space included), clamped values as shown.
	EXPECT_EQ(get_rtmp_url(), " rtmp://127.0.0.1:1935/live");
	EXPECT_EQ(get_stream_key(), "my-secret-key-42");
	EXPECT_EQ(get_video_bitrate(), 51000u);
	EXPECT_EQ(get_encoder_preset(), "veryfast");
	EXPECT_EQ(get_canvas_width(), 16u);
	EXPECT_EQ(get_canvas_height(), 1280u);
	EXPECT_EQ(get_fps_num(), 60u);
	EXPECT_EQ(get_fps_den(), 2u);
	EXPECT_FALSE(get_auto_start_with_main());
	EXPECT_TRUE(get_use_active_scene_audio());

	// save_settings wrote the file; the key is there only in its protected form.
	std::string file = nbtest::read_file(profile_file());
	EXPECT_NE(file.find("videobitrate=51000"), std::string::npos) << file;
	EXPECT_NE(file.find("streamkey="), std::string::npos) << file;
	EXPECT_EQ(file.find("my-secret-key-42"), std::string::npos) << file;
	for (const auto &line : HostLog::lines_since(0))
		EXPECT_EQ(line.find("my-secret-key-42"), std::string::npos) << line;
}

TEST_F(SettingsDialogTest, BlankUrlIsRefusedAndCancelWritesNothing)
{
	set_rtmp_url("rtmp://127.0.0.1/keep");
	set_video_bitrate(3000);
	ASSERT_TRUE(save_config_file(profile_config()));
	const std::string before = nbtest::read_file(profile_file());

	bool validation_seen = false;
	QString validation_text;
	auto opened = uitest::when_modal(
		uitest::window_titled(QString::fromUtf8("Vertical Canvas — Settings")), [&](QWidget *dialog) {
			Widgets w = widgets_of(dialog);
			w.url->setText("   ");
			w.bitrate->setValue(9000);
			QPointer<QWidget> guarded(dialog);
			uitest::when_modal(uitest::message_box_titled("Validation"), [&, guarded](QWidget *box) {
				validation_seen = true;
				validation_text = qobject_cast<QMessageBox *>(box)->text();
				auto buttons = qobject_cast<QMessageBox *>(box)->buttons();
				EXPECT_EQ(buttons.size(), 1);
				uitest::click_standard_button(box, QDialogButtonBox::Ok);
				// Back in the settings dialog, which stayed open: cancel it.
				QTimer::singleShot(0, [guarded] {
					if (guarded) {
						EXPECT_TRUE(guarded->isVisible());
						uitest::click_standard_button(guarded, QDialogButtonBox::Cancel);
					}
				});
			});
			uitest::click_standard_button(dialog, QDialogButtonBox::Save);
		});
	open_settings_dialog(nullptr);
	ASSERT_TRUE(*opened);
	EXPECT_TRUE(validation_seen);
	EXPECT_EQ(validation_text, "RTMP URL cannot be empty.");

	EXPECT_EQ(get_rtmp_url(), "rtmp://127.0.0.1/keep");
	EXPECT_EQ(get_video_bitrate(), 3000u);
	EXPECT_EQ(nbtest::read_file(profile_file()), before);
}

TEST_F(SettingsDialogTest, ShowRevealsTheKeyAndHideMasksItAgain)
{
	set_stream_key("abc");
	SettingsDialog dialog;
	Widgets w = widgets_of(&dialog);
	ASSERT_TRUE(complete(w));
	EXPECT_EQ(w.key->echoMode(), QLineEdit::Password);
	w.show->click();
	EXPECT_EQ(w.key->echoMode(), QLineEdit::Normal);
	EXPECT_EQ(w.show->text(), "Hide");
	w.show->click();
	EXPECT_EQ(w.key->echoMode(), QLineEdit::Password);
	EXPECT_EQ(w.show->text(), "Show");
}

TEST_F(SettingsDialogTest, OpensOnTheMainWindowAndDeletesItselfWhenClosed)
{
	QMainWindow window;
	nbtest::frontend::set_main_window(&window);
	QPointer<QWidget> seen;
	auto done = uitest::when_modal(uitest::window_titled(QString::fromUtf8("Vertical Canvas — Settings")),
				       [&](QWidget *dialog) {
					       seen = dialog;
					       EXPECT_EQ(dialog->parentWidget(), &window);
					       qobject_cast<QDialog *>(dialog)->reject();
				       });
	open_settings_dialog(nullptr);
	ASSERT_TRUE(*done);
	uitest::pump_until([&] { return seen.isNull(); });
	EXPECT_TRUE(seen.isNull());
}
