// The settings dialog: what it shows for the stored profile values, what Save
// writes back, and what Cancel, the key toggle and a server no stream could
// open do.

#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>

#include <QTest>

#include <gtest/gtest.h>

#include "config/config-store.hpp"
#include "config/setting-limits.hpp"
#include "output/start-problem.hpp"
#include "frontend-stub.hpp"
#include "obs-host.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "process.hpp"
#include "ui-test-support.hpp"
#include "ui/settings-dialog.hpp"

using nbtest::HostLog;

namespace {

// Drives the settings dialog through its real widgets, against profile and global config files in
// a temporary directory. The fixture opens those files before each test body, and both the dialog
// and the load and edit helpers work on the profile opened last. Some tests build a dialog
// directly and read its widgets. Others hand a callback to when_modal and then call
// open_settings_dialog, which must come second because the callback acts on the dialog that call
// opens. Results are checked in three places: the widgets, the settings loaded back, and the raw
// text of the file or log.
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

// Matches the whole displayed text, so rewording a check box in the dialog makes this return null,
// and complete() then fails the test.
QCheckBox *check_box(QWidget *dialog, const QString &text)
{
	for (auto *box : dialog->findChildren<QCheckBox *>())
		if (box->text() == text)
			return box;
	return nullptr;
}

// Finds the fields by the labels a user reads. A missing row or a widget of another type gives a
// null member and no error here, because qobject_cast returns null for both; complete() is the
// check for that.
Widgets widgets_of(QWidget *dialog)
{
	Widgets w;
	w.url = qobject_cast<QLineEdit *>(uitest::form_field(dialog, "Server (RTMP or SRT):"));
	w.key = qobject_cast<QLineEdit *>(uitest::form_field(dialog, "Stream Key:"));
	// The key's button has no label in the form, so it is known by being checkable. The loop does
	// not stop at a hit: a second checkable push button in the dialog would take its place.
	for (auto *button : dialog->findChildren<QPushButton *>())
		if (button->isCheckable())
			w.show = button;
	w.bitrate = qobject_cast<QSpinBox *>(uitest::form_field(dialog, "Video Bitrate:"));
	w.preset = qobject_cast<QComboBox *>(uitest::form_field(dialog, "Encoder Preset:"));
	w.width = qobject_cast<QSpinBox *>(uitest::form_field(dialog, "Width:"));
	w.height = qobject_cast<QSpinBox *>(uitest::form_field(dialog, "Height:"));
	w.fps_num = qobject_cast<QSpinBox *>(uitest::form_field(dialog, "FPS (num / den):"));
	auto spins = dialog->findChildren<QSpinBox *>();
	// The denominator shares its row with the numerator and form_field gives only the latter, so
	// it is picked out by its maximum. No other spin box may have that same maximum, or the later
	// of the two wins.
	for (auto *spin : spins)
		if (spin->maximum() == static_cast<int>(max_fps_den))
			w.fps_den = spin;
	w.auto_start = check_box(dialog, "Auto-start when main stream starts");
	w.scene_audio = check_box(dialog, "Use audio from active vertical scene");
	return w;
}

// Keys typed into a spin box as a user types them: the number selected
// first, then each character; then the edit ends, as when the user leaves
// the field (Return would press the dialog's Save as well).
void type_into(QSpinBox *spin, const QString &text)
{
	auto *edit = spin->findChild<QLineEdit *>();
	// ASSERT leaves only this function, so a caller still goes on to its own checks after a
	// failure here.
	ASSERT_NE(edit, nullptr);
	spin->setFocus();
	spin->selectAll(); // the number, not the suffix
	// sendEvent delivers at once, so the spin box judges each key against the text left by the
	// keys before it. It does not take ownership either, which is why the events can live on the
	// stack.
	auto send = [&](int key, const QString &chars) {
		QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, chars);
		QApplication::sendEvent(spin, &press);
		QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, chars);
		QApplication::sendEvent(spin, &release);
	};
	// A digit becomes its own key, so '7' gives Qt::Key_0 + 7. Every other character is sent as
	// the minus key, so the text may hold only digits and '-'.
	for (const QChar c : text)
		send(c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_Minus, QString(c));
	// Ends the edit without a focus change: text still short of a valid value is turned into one
	// here, so "50" in a field that starts at 100 becomes 100.
	spin->interpretText();
}

// Call this before using the pointers of widgets_of. It tells only that something is missing, not
// which; a member added to Widgets has to be added here too.
bool complete(const Widgets &w)
{
	return w.url && w.key && w.show && w.bitrate && w.preset && w.width && w.height && w.fps_num && w.fps_den &&
	       w.auto_start && w.scene_audio;
}

} // namespace

// GoogleTest builds a new fixture object for each test, so every test gets its own directory and
// starts from a profile with nothing stored.
class SettingsDialogTest : public ::testing::Test {
protected:
	// Declared first and so destroyed last: the directory outlives the runtime as well as the
	// config files, which TearDown closes.
	nbtest::TempDir dir{"nimbrel-settings"};
	// The runtime a save goes to (none built: only the profile file).
	Runtime runtime;
	std::string profile_file() const { return dir.file("profile/nimbrel-vertical-canvas.ini"); }

	void SetUp() override
	{
		// The stub is reset at both ends of a test because it holds state outside the fixture,
		// such as the main window one test sets to a window on its own stack.
		nbtest::frontend::reset();
		open_global_config_at(dir.file("global/settings-global.ini"));
		open_profile_config_at(profile_file());
	}
	void TearDown() override
	{
		// The files are closed here, while the directory still exists: fixture members are
		// destroyed only after TearDown.
		close_config_files();
		nbtest::frontend::reset();
	}
	// Stores text exactly as given, past the typed VerticalSettings. That is how a test gets "abc"
	// into a number or "two" into the audio choice. It changes the config in memory; the file on
	// disk is not written by this.
	void store_raw(const char *key, const char *value)
	{
		config_set_string(profile_config(), config_section, key, value);
	}
};

TEST_F(SettingsDialogTest, BuildsTheWindowGroupsAndRows)
{
	SettingsDialog dialog;
	EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Vertical Canvas — Settings"));
	// Its size comes from what its groups ask in the theme's font: never
	// narrower than they are, whatever the font.
	auto *page = dialog.findChild<QWidget *>("settings_page");
	ASSERT_NE(page, nullptr);
	EXPECT_GE(dialog.minimumSizeHint().width(), page->minimumSizeHint().width());
	EXPECT_GE(dialog.width(), page->minimumSizeHint().width());
	EXPECT_TRUE(dialog.isModal());

	QStringList groups;
	for (auto *group : dialog.findChildren<QGroupBox *>())
		groups << group->title();
	// The comparison includes the order, so moving a group fails here just as adding or renaming
	// one does.
	EXPECT_EQ(groups, QStringList({"Stream", "Encoding", "Canvas", "Transition", "Behaviour", "Recording"}));

	Widgets w = widgets_of(&dialog);
	ASSERT_TRUE(complete(w));
	EXPECT_EQ(w.key->echoMode(), QLineEdit::Password);
	EXPECT_EQ(w.key->placeholderText(), "your-stream-key");
	EXPECT_FALSE(w.url->placeholderText().isEmpty());
	EXPECT_EQ(w.show->text(), "Show");
	// Laid out, nothing is narrower than its text: the key's button and
	// every number field with its widest value and suffix.
	dialog.adjustSize();
	// The dialog is not shown in this test, so the layout is run by hand; without that the widths
	// read below need not be the ones the layout gives.
	dialog.layout()->activate();
	EXPECT_GE(w.show->width(), w.show->sizeHint().width());
	for (QSpinBox *spin : dialog.findChildren<QSpinBox *>()) {
		// The maximum stands in for the longest number a field can show, for example "51000 kbps"
		// for the bitrate and "4096 px" for the width.
		const QString widest = spin->prefix() + QString::number(spin->maximum()) + spin->suffix();
		EXPECT_GE(spin->width(), spin->fontMetrics().horizontalAdvance(widest)) << widest.toStdString();
		EXPECT_GE(spin->width(), spin->sizeHint().width()) << widest.toStdString();
	}
	EXPECT_FALSE(w.show->isChecked());

	struct SpinCase {
		QSpinBox *spin;
		int minimum, maximum, step;
		const char *suffix;
	};
	// A step of 2 from the even minimum 128 keeps the arrows on even sizes up to 4096. The
	// numerator and denominator go high enough for fractional rates such as 60000/1001.
	const SpinCase spins[] = {
		{w.bitrate, 100, 51000, 100, " kbps"}, {w.width, 128, 4096, 2, " px"}, {w.height, 128, 4096, 2, " px"},
		{w.fps_num, 1, 240000, 1, ""},         {w.fps_den, 1, 1001, 1, ""},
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
	// Compared as a whole set of flags, so an extra standard button fails the test as well as a
	// missing one.
	EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Save | QDialogButtonBox::Cancel);

	// Each limited field has its rule beside it.
	for (auto [label, rule] : {std::pair{"Video Bitrate:", "100–51000 kbps"},
				   {"Width:", "even, 128–4096 px"},
				   {"Height:", "even, 128–4096 px"}}) {
		QWidget *field = uitest::form_field(&dialog, label);
		ASSERT_NE(field, nullptr) << label;
		QStringList beside;
		// Only labels directly under the field's own parent are collected, so a rule that is shown
		// deeper or in some other container does not count as being beside the field.
		for (auto *text : field->parentWidget()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
			beside << text->text();
		EXPECT_TRUE(beside.contains(QString::fromUtf8(rule))) << label << " " << beside.join("|").toStdString();
	}

	// The notes say what the frame rate gives and when the canvas and audio
	// settings really apply.
	QStringList notes;
	// A note is known by its word wrap. isHidden() is asked and not isVisible(), since in a dialog
	// that was never shown no child is visible; a label hidden on purpose is still told apart.
	for (auto *label : dialog.findChildren<QLabel *>())
		if (label->wordWrap() && !label->isHidden())
			notes << label->text();
	ASSERT_EQ(notes.size(), 3);
	// Rests on two values: the default 30/1 of an empty profile and the main rate of the test
	// host, also 30/1.
	EXPECT_EQ(notes[0], "Streams at 30 fps: the main frame rate.");
	EXPECT_TRUE(notes[1].contains("Canvas size and FPS changes take effect the next time OBS starts or the "
				      "profile is switched."));
	EXPECT_TRUE(notes[1].startsWith("<small><i>"));
	EXPECT_EQ(notes[2], "Audio source changes take effect the next time OBS starts or the profile is switched.");
}

TEST_F(SettingsDialogTest, LoadsEveryValueAndClampsOutOfRangeOnes)
{
	// One case: store fills the profile before the dialog is built, since the dialog takes its
	// values then, and check reads the widgets afterwards.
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
			 edit_vertical_settings([&](VerticalSettings &edited) {
				 edited.destinations[0].server = "rtmp://127.0.0.1/live";
			 });
			 // The last character takes two bytes in UTF-8, so the check below also shows that the
			 // key survives storing and loading as UTF-8 and not as single bytes.
			 edit_vertical_settings(
				 [&](VerticalSettings &edited) { edited.destinations[0].stream_key = "sekrit-ÿ"; });
			 // One field per call, so each edit also has to keep what the calls before it stored;
			 // the checks at the end see all of them.
			 edit_vertical_settings([&](VerticalSettings &edited) { edited.video_bitrate = 2500; });
			 edit_vertical_settings([&](VerticalSettings &edited) { edited.encoder_preset = "slow"; });
			 edit_vertical_settings([&](VerticalSettings &edited) { edited.canvas_width = 720; });
			 edit_vertical_settings([&](VerticalSettings &edited) { edited.canvas_height = 1280; });
			 edit_vertical_settings([&](VerticalSettings &edited) { edited.fps_num = 60000; });
			 edit_vertical_settings([&](VerticalSettings &edited) { edited.fps_den = 1001; });
			 edit_vertical_settings([&](VerticalSettings &edited) { edited.auto_start_with_main = false; });
			 edit_vertical_settings(
				 [&](VerticalSettings &edited) { edited.use_active_scene_audio = false; });
		 },
		 [](const Widgets &w) {
			 EXPECT_EQ(w.url->text(), "rtmp://127.0.0.1/live");
			 EXPECT_EQ(w.key->text(), QString::fromUtf8("sekrit-ÿ"));
			 EXPECT_EQ(w.bitrate->value(), 2500);
			 EXPECT_EQ(w.preset->currentText(), "slow");
			 EXPECT_EQ(w.width->value(), 720);
			 EXPECT_EQ(w.height->value(), 1280);
			 EXPECT_EQ(w.fps_num->value(), 60000);
			 EXPECT_EQ(w.fps_den->value(), 1001);
			 EXPECT_FALSE(w.auto_start->isChecked());
			 EXPECT_FALSE(w.scene_audio->isChecked());
		 }},
		{"out of range",
		 [] {
			 edit_vertical_settings([&](VerticalSettings &edited) { edited.video_bitrate = 60000; });
			 edit_vertical_settings([&](VerticalSettings &edited) { edited.canvas_width = 8; });
			 // The largest 32-bit unsigned value. Turned into a 32-bit int it would be -1, and a
			 // clamp after that would give 128; the expected 4096 shows that the clamp sees the
			 // large number.
			 edit_vertical_settings([&](VerticalSettings &edited) { edited.canvas_height = 4294967295u; });
			 edit_vertical_settings([&](VerticalSettings &edited) { edited.encoder_preset = "Medium"; });
		 },
		 [](const Widgets &w) {
			 EXPECT_EQ(w.bitrate->value(), 51000);
			 EXPECT_EQ(w.width->value(), 128);
			 EXPECT_EQ(w.height->value(), 4096);
			 EXPECT_EQ(w.preset->currentText(), "veryfast"); // case-sensitive match
		 }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case gets a file of its own, named after it, so nothing stored by an earlier case
		// can stand in for a default.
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
	// These three stored values are ones the dialog cannot show as they are, and the callback
	// below leaves their fields alone. What Save writes for them therefore comes from how the
	// dialog loaded them: 60000 as 51000, 8 as 128, and the unknown preset as "veryfast".
	edit_vertical_settings([&](VerticalSettings &edited) { edited.video_bitrate = 60000; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.canvas_width = 8; });
	store_raw("encoderpreset", "hand-written");

	auto done = uitest::when_modal(uitest::window_titled(QString::fromUtf8("Vertical Canvas — Settings")),
				       [](QWidget *dialog) {
					       Widgets w = widgets_of(dialog);
					       w.url->setText(" rtmp://127.0.0.1:1935/live");
					       w.key->setText("my-secret-key-42");
					       w.height->setValue(1280);
					       // 60 over 2 equals 30 over 1. Both numbers are expected back unchanged,
					       // so Save must not reduce the fraction.
					       w.fps_num->setValue(60);
					       w.fps_den->setValue(2);
					       w.auto_start->setChecked(false);
					       uitest::click_standard_button(dialog, QDialogButtonBox::Save);
				       });
	// The dialog's Save puts the values into the open config, and this second argument then writes
	// the file. It does not run after Cancel, which the bad-server test checks.
	open_settings_dialog(nullptr, [this] { save_settings(runtime); });
	ASSERT_TRUE(*done);

	// Written as typed (the leading space included), clamped values as shown.
	EXPECT_EQ(load_vertical_settings().destinations[0].server, " rtmp://127.0.0.1:1935/live");
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "my-secret-key-42");
	EXPECT_EQ(load_vertical_settings().video_bitrate, 51000u);
	EXPECT_EQ(load_vertical_settings().encoder_preset, "veryfast");
	EXPECT_EQ(load_vertical_settings().canvas_width, 128u);
	EXPECT_EQ(load_vertical_settings().canvas_height, 1280u);
	EXPECT_EQ(load_vertical_settings().fps_num, 60u);
	EXPECT_EQ(load_vertical_settings().fps_den, 2u);
	EXPECT_FALSE(load_vertical_settings().auto_start_with_main);
	EXPECT_TRUE(load_vertical_settings().use_active_scene_audio);

	// save_settings wrote the file; the key is there only in its protected form.
	std::string file = nbtest::read_file(profile_file());
	EXPECT_NE(file.find("videobitrate=51000"), std::string::npos) << file;
	EXPECT_NE(file.find("streamkey="), std::string::npos) << file;
	EXPECT_EQ(file.find("my-secret-key-42"), std::string::npos) << file;
	// The log is the other place the key could end up. Reading from 0 also takes in lines from
	// before the save.
	for (const auto &line : HostLog::lines_since(0))
		EXPECT_EQ(line.find("my-secret-key-42"), std::string::npos) << line;
}

// The Transition rows: the host's kinds by their names, the duration with its
// rule and not asked for a cut, and what Save writes.
TEST_F(SettingsDialogTest, TheTransitionRowsOfferTheHostsKindsAndSaveTheChoice)
{
	store_raw("transitionkind", "swipe_transition");
	store_raw("transitionduration", "900");
	auto done = uitest::when_modal(
		uitest::window_titled(QString::fromUtf8("Vertical Canvas — Settings")), [](QWidget *dialog) {
			auto *kind = dialog->findChild<QComboBox *>("transition_kind");
			auto *duration = dialog->findChild<QSpinBox *>("transition_duration");
			// A failure here leaves only the callback, before any button of the dialog has been
			// pressed.
			ASSERT_TRUE(kind && duration);
			EXPECT_EQ(uitest::form_field(dialog, "Kind:"), kind);
			QStringList names;
			for (int i = 0; i < kind->count(); i++)
				names << kind->itemText(i);
			for (const char *name : {"Cut", "Fade", "Swipe", "Slide", "Fade to Color", "Luma Wipe"})
				EXPECT_TRUE(names.contains(name)) << name << " in " << names.join("|").toStdString();
			EXPECT_EQ(kind->findText("Stinger"), -1) << "it needs a media file of its own";
			// The combo box shows the host's names but carries the ids as item data. The id is
			// what is stored, so lookups and checks go through the data and not the text.
			EXPECT_EQ(kind->currentData().toString(), "swipe_transition");
			EXPECT_EQ(duration->value(), 900);
			EXPECT_EQ(duration->minimum(), 50);
			EXPECT_EQ(duration->maximum(), 20000);
			EXPECT_EQ(duration->suffix(), " ms");
			EXPECT_TRUE(duration->isEnabled());

			// The duration field follows the kind at once, with no Save in between: a cut disables
			// it and gives it a tooltip, and a fade enables it again.
			kind->setCurrentIndex(kind->findData("cut_transition"));
			EXPECT_FALSE(duration->isEnabled());
			EXPECT_FALSE(duration->toolTip().isEmpty());
			kind->setCurrentIndex(kind->findData("fade_transition"));
			EXPECT_TRUE(duration->isEnabled());
			// On the way to 1500 the field holds 1 and then 15, both under the minimum of 50. They
			// have to be let through while typing, or no longer duration could be typed at all.
			type_into(duration, "1500");
			EXPECT_EQ(duration->value(), 1500);
			Widgets w = widgets_of(dialog);
			w.url->setText("rtmp://127.0.0.1/live");
			uitest::click_standard_button(dialog, QDialogButtonBox::Save);
		});
	open_settings_dialog(nullptr, [this] { save_settings(runtime); });
	ASSERT_TRUE(*done);
	EXPECT_EQ(load_vertical_settings().transition_kind, "fade_transition");
	EXPECT_EQ(load_vertical_settings().transition_duration_ms, 1500u);
	const std::string file = nbtest::read_file(profile_file());
	EXPECT_NE(file.find("transitionkind=fade_transition"), std::string::npos) << file;
	EXPECT_NE(file.find("transitionduration=1500"), std::string::npos) << file;
}

// A stored kind this host lacks stays the choice (its plug-in may come back);
// damaged values show the defaults and the limits.
TEST_F(SettingsDialogTest, StoredTransitionValuesTheHostLacksOrThatAreDamaged)
{
	struct Case {
		const char *kind;
		const char *duration;
		const char *shown_kind;
		int shown_duration;
		bool unavailable;
	};
	// The first kind is well formed but unknown, so it stays and is marked as not available. The
	// second cannot be an id and gives way to the fade, while its duration 5 is raised to the
	// minimum 50. In the third the kind is good, and "abc" falls back to the default 300 by
	// itself: one damaged value does not reset the other.
	const Case cases[] = {
		{"gone_transition", "300", "gone_transition", 300, true},
		{"../x", "5", "fade_transition", 50, false},
		{"cut_transition", "abc", "cut_transition", 300, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.kind);
		// All cases share the test's one profile file, so both keys are written each time;
		// otherwise a value of the case before would still be there.
		store_raw("transitionkind", c.kind);
		store_raw("transitionduration", c.duration);
		SettingsDialog dialog;
		auto *kind = dialog.findChild<QComboBox *>("transition_kind");
		auto *duration = dialog.findChild<QSpinBox *>("transition_duration");
		ASSERT_TRUE(kind && duration);
		EXPECT_EQ(kind->currentData().toString(), c.shown_kind);
		EXPECT_EQ(kind->currentText().contains("not available"), c.unavailable)
			<< kind->currentText().toStdString();
		EXPECT_EQ(duration->value(), c.shown_duration);
	}
}

namespace {

// Puts text and tick into one string, such as "Shorts [x]", so a single comparison covers the
// order, the names and which destinations are enabled.
QStringList list_texts(QListWidget *list)
{
	QStringList texts;
	for (int i = 0; i < list->count(); i++)
		texts << list->item(i)->text() + (list->item(i)->checkState() == Qt::Checked ? " [x]" : " [ ]");
	return texts;
}

QPushButton *named_button(QWidget *root, const char *name)
{
	return root->findChild<QPushButton *>(name);
}

// The destination dialog the settings dialog opened, once the one closed
// before it is gone.
DestinationDialog *open_destination(QWidget *root)
{
	// Deferred deletions normally wait for an event loop, and these tests do not run one between
	// clicks. Null means the events of every object. A pointer to an editor closed earlier may
	// dangle after this, so callers take the returned one.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	DestinationDialog *found = nullptr;
	// Only a visible dialog counts, so one that was closed but still exists is passed over. The
	// result is null when none is open, which callers assert on first.
	for (auto *dialog : root->findChildren<DestinationDialog *>())
		if (dialog->isVisible())
			found = dialog;
	return found;
}

// Replaces these three texts and leaves the tick, audio and bitrate as they are. The lookups are
// not checked for null, so the dialog passed in must be a destination dialog that is known to
// exist.
void fill_destination(QWidget *dialog, const QString &name, const QString &server, const QString &key)
{
	dialog->findChild<QLineEdit *>("destination_name")->setText(name);
	dialog->findChild<QLineEdit *>("destination_server")->setText(server);
	dialog->findChild<QLineEdit *>("destination_key")->setText(key);
}

// Every text the dialogs show a user, the fields' texts as they draw them.
QStringList drawn_texts(QWidget *root)
{
	QList<QWidget *> widgets = root->findChildren<QWidget *>();
	// findChildren does not return the root itself, so it is added to have its own window title
	// and tooltip read too.
	widgets.prepend(root);
	QStringList texts;
	for (QWidget *w : widgets) {
		texts << w->windowTitle() << w->toolTip();
		if (auto *label = qobject_cast<QLabel *>(w))
			texts << label->text();
		// For a masked field displayText() gives the mask characters, which is what a user sees;
		// text() would give the key itself and make every check against it fail.
		if (auto *edit = qobject_cast<QLineEdit *>(w))
			texts << (edit->echoMode() == QLineEdit::Normal ? edit->text() : edit->displayText());
		if (auto *list = qobject_cast<QListWidget *>(w))
			for (int i = 0; i < list->count(); i++)
				texts << list->item(i)->text() << list->item(i)->toolTip();
	}
	return texts;
}

} // namespace

// The destinations after the first: listed under its fields with their ticks;
// Add, Edit and Remove change the edited value, which Save writes whole. The
// first destination's fields are left as they are.
TEST_F(SettingsDialogTest, OtherDestinationsAddEditRemoveRoundTripIntoTheSavedValue)
{
	edit_vertical_settings([](VerticalSettings &edited) {
		edited.destinations[0].server = "rtmp://127.0.0.1/live";
		DestinationSettings second;
		second.name = "Shorts";
		second.server = "rtmp://127.0.0.1/shorts";
		second.stream_key = "shorts-key";
		edited.destinations.push_back(second);
	});

	SettingsDialog dialog;
	auto *list = dialog.findChild<QListWidget *>("destinations");
	ASSERT_NE(list, nullptr);
	// The profile holds two destinations but the list has one row: row n of the list is
	// destinations[n + 1] in the settings.
	EXPECT_EQ(list_texts(list), QStringList({"Shorts [x]"}));
	EXPECT_EQ(uitest::form_field(&dialog, "Other destinations:"), list);
	QPushButton *add = named_button(&dialog, "destination_add");
	QPushButton *edit = named_button(&dialog, "destination_edit");
	QPushButton *remove = named_button(&dialog, "destination_remove");
	ASSERT_TRUE(add && edit && remove);

	// Add: a new one with its own bitrate and all six tracks, disabled.
	add->click();
	// The click returns with the editor open and does not wait for it to close, so the test can go
	// straight on and fill it in.
	DestinationDialog *editor = open_destination(&dialog);
	ASSERT_NE(editor, nullptr);
	EXPECT_EQ(editor->windowTitle(), QString::fromUtf8("Vertical Canvas — New Destination"));
	fill_destination(editor, "Reels", "srt://127.0.0.1:9000", "reels-key");
	editor->findChild<QCheckBox *>("destination_enabled")->setChecked(false);
	auto *audio = editor->findChild<QComboBox *>("destination_audio");
	ASSERT_NE(audio, nullptr);
	EXPECT_EQ(audio->itemText(0), "One track");
	EXPECT_EQ(audio->itemText(1), "All six tracks");
	audio->setCurrentIndex(1);
	auto *bitrate = editor->findChild<QSpinBox *>("destination_bitrate");
	ASSERT_NE(bitrate, nullptr);
	// Zero means that the destination has no bitrate of its own, and the field shows words in
	// place of the number. It is also saved as 0, as the check on the first listed destination
	// shows below.
	EXPECT_EQ(bitrate->value(), 0);
	EXPECT_EQ(bitrate->text(), "The profile's");
	bitrate->setValue(2500);
	uitest::click_standard_button(editor, QDialogButtonBox::Ok);
	EXPECT_FALSE(editor->isVisible());
	EXPECT_EQ(list_texts(list), QStringList({"Shorts [x]", "Reels [ ]"}));

	// Edit the first of the list: renamed, its server changed, its key kept.
	list->setCurrentRow(0);
	edit->click();
	editor = open_destination(&dialog);
	ASSERT_NE(editor, nullptr);
	EXPECT_EQ(editor->findChild<QLineEdit *>("destination_name")->text(), "Shorts");
	EXPECT_EQ(editor->findChild<QLineEdit *>("destination_server")->text(), "rtmp://127.0.0.1/shorts");
	editor->findChild<QLineEdit *>("destination_name")->setText("Clips");
	editor->findChild<QLineEdit *>("destination_server")->setText("rtmp://127.0.0.1/clips");
	uitest::click_standard_button(editor, QDialogButtonBox::Ok);
	EXPECT_EQ(list_texts(list), QStringList({"Clips [x]", "Reels [ ]"}));

	// The tick enables the second; then a third added and removed again.
	list->item(1)->setCheckState(Qt::Checked);
	add->click();
	editor = open_destination(&dialog);
	ASSERT_NE(editor, nullptr);
	fill_destination(editor, "Gone", "rtmp://127.0.0.1/gone", "");
	uitest::click_standard_button(editor, QDialogButtonBox::Ok);
	// "Gone" comes ticked although nothing here ticked it: a new destination is enabled unless its
	// check box is cleared, as was done for "Reels".
	EXPECT_EQ(list_texts(list), QStringList({"Clips [x]", "Reels [x]", "Gone [x]"}));
	list->setCurrentRow(2);
	remove->click();
	EXPECT_EQ(list_texts(list), QStringList({"Clips [x]", "Reels [x]"}));

	// Cancel in the destination dialog changes nothing.
	list->setCurrentRow(1);
	edit->click();
	editor = open_destination(&dialog);
	ASSERT_NE(editor, nullptr);
	editor->findChild<QLineEdit *>("destination_name")->setText("Cancelled");
	uitest::click_standard_button(editor, QDialogButtonBox::Cancel);
	EXPECT_EQ(list_texts(list), QStringList({"Clips [x]", "Reels [x]"}));

	// The test loads the result without calling save_settings, so it sees what the dialog itself
	// puts into the open config, not what is in the file.
	uitest::click_standard_button(&dialog, QDialogButtonBox::Save);
	const VerticalSettings saved = load_vertical_settings();
	ASSERT_EQ(saved.destinations.size(), 3u);
	// No name was given to the first destination above, so it has to come back under its fixed
	// name.
	EXPECT_EQ(saved.destinations[0].name, first_destination_name);
	EXPECT_EQ(saved.destinations[0].server, "rtmp://127.0.0.1/live");
	EXPECT_EQ(saved.destinations[1].name, "Clips");
	EXPECT_EQ(saved.destinations[1].server, "rtmp://127.0.0.1/clips");
	// The editor was given a new name and server but its key field was not touched, so the old key
	// must survive the edit.
	EXPECT_EQ(saved.destinations[1].stream_key, "shorts-key");
	EXPECT_TRUE(saved.destinations[1].enabled);
	EXPECT_EQ(saved.destinations[1].video_bitrate, 0u);
	EXPECT_EQ(saved.destinations[2].name, "Reels");
	EXPECT_EQ(saved.destinations[2].server, "srt://127.0.0.1:9000");
	EXPECT_EQ(saved.destinations[2].stream_key, "reels-key");
	// Its own editor had switched it off and the tick in the list switched it on later; the later
	// change is the one saved.
	EXPECT_TRUE(saved.destinations[2].enabled);
	EXPECT_EQ(saved.destinations[2].audio, AudioTracks::all);
	EXPECT_EQ(saved.destinations[2].video_bitrate, 2500u);

	// Removing them all leaves the first, which the list never holds.
	SettingsDialog again;
	list = again.findChild<QListWidget *>("destinations");
	EXPECT_EQ(list_texts(list), QStringList({"Clips [x]", "Reels [x]"}));
	for (int i = 0; i < 2; i++) {
		// Remove acts on the current row, so a row is chosen each time. The rows move up after a
		// removal, which makes row 0 right for both rounds.
		list->setCurrentRow(0);
		named_button(&again, "destination_remove")->click();
	}
	EXPECT_EQ(list->count(), 0);
	// With no rows left there is nothing to act on, so both buttons must be off and not just do
	// nothing.
	EXPECT_FALSE(named_button(&again, "destination_remove")->isEnabled());
	EXPECT_FALSE(named_button(&again, "destination_edit")->isEnabled());
	uitest::click_standard_button(&again, QDialogButtonBox::Save);
	ASSERT_EQ(load_vertical_settings().destinations.size(), 1u);
	EXPECT_EQ(load_vertical_settings().destinations[0].server, "rtmp://127.0.0.1/live");
}

// A name another destination has (the first's included), an empty one, and a
// server no stream could open are refused at OK with the problem said; the
// dialog stays open and nothing changes until they are put right.
TEST_F(SettingsDialogTest, TheDestinationDialogRefusesATakenNameAnEmptyOneAndABadServer)
{
	SettingsDialog dialog;
	auto *list = dialog.findChild<QListWidget *>("destinations");
	ASSERT_NE(list, nullptr);
	named_button(&dialog, "destination_add")->click();
	DestinationDialog *editor = open_destination(&dialog);
	ASSERT_NE(editor, nullptr);
	auto *problem = editor->findChild<QLabel *>("destination_problem");
	ASSERT_NE(problem, nullptr);
	EXPECT_TRUE(problem->isHidden());
	// A style sheet can select on this property, so the text gets its colour from the theme and
	// not from the dialog.
	EXPECT_EQ(problem->property("class").toString(), "text-danger");

	fill_destination(editor, first_destination_name, "rtmp://127.0.0.1/live", "");
	uitest::click_standard_button(editor, QDialogButtonBox::Ok);
	EXPECT_TRUE(editor->isVisible());
	EXPECT_FALSE(problem->isHidden());
	EXPECT_EQ(problem->text(), QString("Another destination is called %1: give this one a name of its own.")
					   .arg(first_destination_name));
	EXPECT_EQ(list->count(), 0);

	// A name of blanks only counts as empty. The problem text must also change from the one shown
	// by the refusal before.
	fill_destination(editor, "  ", "rtmp://127.0.0.1/live", "");
	uitest::click_standard_button(editor, QDialogButtonBox::Ok);
	EXPECT_TRUE(editor->isVisible());
	EXPECT_EQ(problem->text(), "Give the destination a name.");

	fill_destination(editor, "Shorts", "http://127.0.0.1/live", "");
	uitest::click_standard_button(editor, QDialogButtonBox::Ok);
	EXPECT_TRUE(editor->isVisible());
	EXPECT_FALSE(problem->isHidden());
	EXPECT_TRUE(problem->text().startsWith("Not a server the stream can use")) << problem->text().toStdString();
	EXPECT_EQ(list->count(), 0);

	fill_destination(editor, "Shorts", "rtmp://127.0.0.1/shorts", "");
	uitest::click_standard_button(editor, QDialogButtonBox::Ok);
	EXPECT_FALSE(editor->isVisible());
	EXPECT_EQ(list_texts(list), QStringList({"Shorts [x]"}));

	// Editing it again: its own name is no clash, another one's is.
	named_button(&dialog, "destination_add")->click();
	editor = open_destination(&dialog);
	ASSERT_NE(editor, nullptr);
	// The server differs from the one "Shorts" has, so it is the name alone that is refused.
	fill_destination(editor, "Shorts", "rtmp://127.0.0.1/other", "");
	uitest::click_standard_button(editor, QDialogButtonBox::Ok);
	EXPECT_TRUE(editor->isVisible());
	uitest::click_standard_button(editor, QDialogButtonBox::Cancel);
	list->setCurrentRow(0);
	named_button(&dialog, "destination_edit")->click();
	editor = open_destination(&dialog);
	ASSERT_NE(editor, nullptr);
	// Nothing was changed, so OK is pressed with the name the list already holds. The check for a
	// taken name has to leave out the destination being edited.
	uitest::click_standard_button(editor, QDialogButtonBox::Ok);
	EXPECT_FALSE(editor->isVisible());
	EXPECT_EQ(list_texts(list), QStringList({"Shorts [x]"}));
}

// A destination's stream key is in a password field and nowhere else on the
// screen: neither in the list, its tooltips nor the dialog's titles.
TEST_F(SettingsDialogTest, ADestinationsKeyIsNeverShownInTheClear)
{
	edit_vertical_settings([](VerticalSettings &edited) {
		DestinationSettings second;
		second.name = "Shorts";
		second.server = "rtmp://127.0.0.1/shorts";
		second.stream_key = "hidden-key-77";
		edited.destinations.push_back(second);
	});
	SettingsDialog dialog;
	auto *list = dialog.findChild<QListWidget *>("destinations");
	ASSERT_NE(list, nullptr);
	list->setCurrentRow(0);
	named_button(&dialog, "destination_edit")->click();
	DestinationDialog *editor = open_destination(&dialog);
	ASSERT_NE(editor, nullptr);
	auto *key = editor->findChild<QLineEdit *>("destination_key");
	ASSERT_NE(key, nullptr);
	EXPECT_EQ(key->echoMode(), QLineEdit::Password);
	EXPECT_EQ(key->text(), "hidden-key-77");
	// No toggle in this dialog shows it.
	for (auto *button : editor->findChildren<QAbstractButton *>())
		EXPECT_FALSE(button->isCheckable() && !qobject_cast<QCheckBox *>(button));
	// The editor is a child of the settings dialog, so this one pass covers both while the key
	// sits in the editor's field.
	for (const QString &text : drawn_texts(&dialog))
		EXPECT_FALSE(text.contains("hidden-key-77")) << text.toStdString();
	uitest::click_standard_button(editor, QDialogButtonBox::Ok);
	for (const QString &text : drawn_texts(&dialog))
		EXPECT_FALSE(text.contains("hidden-key-77")) << text.toStdString();
	EXPECT_EQ(load_vertical_settings().destinations[1].stream_key, "hidden-key-77");
}

// Save checks the server by the rules Start checks it by: what no stream could
// open is refused; an empty server is kept (nothing streams until one is set),
// and an RTMP server may come before its key.
TEST(ServerSaveProblem, TheServersSaveKeepsAndRefuses)
{
	struct Case {
		const char *server;
		const char *key;
		StartProblem expected;
	};
	const Case cases[] = {
		{"rtmp://127.0.0.1/vertical", "key", StartProblem::none},
		{"rtmp://live.example.com:1935/app", "", StartProblem::none},
		{"RTMPS://live.example.com:443/app", "key", StartProblem::none},
		{"srt://127.0.0.1:9000?streamid=publish/live", "", StartProblem::none},
		{"srt://:9000?mode=listener", "", StartProblem::none},
		{"", "", StartProblem::none},
		{"   ", "key", StartProblem::none},
		{"  rtmp://127.0.0.1/vertical \t", "key", StartProblem::none},
		{"rtmp//127.0.0.1/vertical", "key", StartProblem::bad_server},
		{"rtmp:/127.0.0.1/vertical", "key", StartProblem::bad_server},
		{"rtmp://", "key", StartProblem::bad_server},
		{"rtmp:///vertical", "key", StartProblem::bad_server},
		{"srt://", "", StartProblem::bad_server},
		{"http://127.0.0.1/vertical", "key", StartProblem::bad_server},
		{"file:///tmp/vertical.flv", "key", StartProblem::bad_server},
		{"tcp://127.0.0.1:1935", "key", StartProblem::bad_server},
		{"127.0.0.1/vertical", "key", StartProblem::bad_server},
		{"live.example.com", "", StartProblem::bad_server},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.server);
		EXPECT_EQ(server_save_problem(c.server, c.key), c.expected);
		// What Save refuses, Start refuses the same way.
		if (c.expected == StartProblem::bad_server) {
			// Only the refused servers are compared. The reverse would not hold: Save keeps an
			// empty server although nothing can stream to it.
			OutputConfig config;
			config.url = c.server;
			config.key = c.key;
			EXPECT_EQ(check_stream_settings(config), StartProblem::bad_server);
		}
	}
}

TEST_F(SettingsDialogTest, ABadServerIsSaidUnderTheFieldAndNothingIsSaved)
{
	edit_vertical_settings(
		[&](VerticalSettings &edited) { edited.destinations[0].server = "rtmp://127.0.0.1/keep"; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.video_bitrate = 3000; });
	// The two edits above are only in memory until this call. Without it the text kept as "before"
	// would not hold them, and the comparison at the end would prove little.
	ASSERT_TRUE(save_config_file(profile_config()));
	const std::string before = nbtest::read_file(profile_file());

	bool saved = false;
	bool shown = false;
	bool still_open = false;
	bool hidden_on_edit = false;
	QString problem_text;
	QString problem_class;
	auto opened = uitest::when_modal(uitest::window_titled(QString::fromUtf8("Vertical Canvas — Settings")),
					 [&](QWidget *dialog) {
						 Widgets w = widgets_of(dialog);
						 auto *problem = dialog->findChild<QLabel *>("server_problem");
						 ASSERT_TRUE(w.url && problem);
						 EXPECT_TRUE(problem->isHidden());
						 w.url->setText("rtmp//127.0.0.1/vertical");
						 // A good change beside the bad server. The bitrate must still load as
						 // 3000 afterwards, which shows that a refused Save stores none of the
						 // fields and not just skips the server.
						 w.bitrate->setValue(9000);
						 uitest::click_standard_button(dialog, QDialogButtonBox::Save);
						 // Refused: the dialog stays, the problem under the server.
						 still_open = dialog->isVisible();
						 shown = problem->isVisible();
						 problem_text = problem->text();
						 problem_class = problem->property("class").toString();
						 // A field can have the focus only in an active window, and a test run may
						 // not get one; in that case the check passes without looking at the
						 // focus.
						 EXPECT_TRUE(w.url->hasFocus() || !dialog->isActiveWindow());
						 EXPECT_EQ(problem->parentWidget(), w.url->parentWidget());
						 // The two positions can be compared only because both widgets have the
						 // same parent, checked just above: geometry is relative to the parent.
						 EXPECT_GT(problem->geometry().top(), w.url->geometry().top());
						 // Typing in the field takes the problem away.
						 w.url->setFocus();
						 w.url->end(false);
						 QTest::keyClick(w.url, Qt::Key_Backspace);
						 hidden_on_edit = problem->isHidden();
						 uitest::click_standard_button(dialog, QDialogButtonBox::Cancel);
					 });
	// The flag tells whether the save callback ran at all. After a refused Save and a Cancel it
	// must still be false.
	open_settings_dialog(nullptr, [&] {
		saved = true;
		save_settings(runtime);
	});
	ASSERT_TRUE(*opened);
	EXPECT_TRUE(still_open);
	EXPECT_TRUE(shown);
	EXPECT_TRUE(hidden_on_edit);
	EXPECT_FALSE(saved);
	EXPECT_TRUE(problem_text.startsWith("Not a server the stream can use")) << problem_text.toStdString();
	EXPECT_EQ(problem_class, "text-danger");

	EXPECT_EQ(load_vertical_settings().destinations[0].server, "rtmp://127.0.0.1/keep");
	EXPECT_EQ(load_vertical_settings().video_bitrate, 3000u);
	// Compares the whole text of the file, so rewriting it with so much as another order of keys
	// would fail.
	EXPECT_EQ(nbtest::read_file(profile_file()), before);
}

TEST_F(SettingsDialogTest, AnEmptyServerIsSavedAndAGoodOneAfterARefusal)
{
	edit_vertical_settings(
		[&](VerticalSettings &edited) { edited.destinations[0].server = "rtmp://127.0.0.1/keep"; });
	auto cleared = uitest::when_modal(uitest::window_titled(QString::fromUtf8("Vertical Canvas — Settings")),
					  [](QWidget *dialog) {
						  widgets_of(dialog).url->setText("   ");
						  uitest::click_standard_button(dialog, QDialogButtonBox::Save);
					  });
	open_settings_dialog(nullptr, [this] { save_settings(runtime); });
	ASSERT_TRUE(*cleared);
	// Three blanks pass as an empty server but are stored as typed, not trimmed.
	EXPECT_EQ(load_vertical_settings().destinations[0].server, "   ");

	bool refused_first = false;
	auto mended = uitest::when_modal(
		uitest::window_titled(QString::fromUtf8("Vertical Canvas — Settings")), [&](QWidget *dialog) {
			Widgets w = widgets_of(dialog);
			w.url->setText("srt//127.0.0.1:9000");
			uitest::click_standard_button(dialog, QDialogButtonBox::Save);
			// Read between the two Saves: the refusal must leave this same dialog open, so that
			// the second Save can be made from it.
			refused_first = dialog->isVisible() &&
					dialog->findChild<QLabel *>("server_problem")->isVisible();
			w.url->setText("srt://127.0.0.1:9000");
			uitest::click_standard_button(dialog, QDialogButtonBox::Save);
		});
	open_settings_dialog(nullptr, [this] { save_settings(runtime); });
	ASSERT_TRUE(*mended);
	EXPECT_TRUE(refused_first);
	EXPECT_EQ(load_vertical_settings().destinations[0].server, "srt://127.0.0.1:9000");
}

TEST_F(SettingsDialogTest, ShowRevealsTheKeyAndHideMasksItAgain)
{
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].stream_key = "abc"; });
	SettingsDialog dialog;
	Widgets w = widgets_of(&dialog);
	ASSERT_TRUE(complete(w));
	EXPECT_EQ(w.key->echoMode(), QLineEdit::Password);
	w.show->click();
	EXPECT_EQ(w.key->echoMode(), QLineEdit::Normal);
	// The button names what the next click will do, not the present state.
	EXPECT_EQ(w.show->text(), "Hide");
	w.show->click();
	EXPECT_EQ(w.key->echoMode(), QLineEdit::Password);
	EXPECT_EQ(w.show->text(), "Show");
}

TEST_F(SettingsDialogTest, OpensOnTheMainWindowAndDeletesItselfWhenClosed)
{
	QMainWindow window;
	nbtest::frontend::set_main_window(&window);
	// QPointer becomes null when its widget is destroyed, so the test can see the deletion without
	// touching freed memory.
	QPointer<QWidget> seen;
	auto done = uitest::when_modal(uitest::window_titled(QString::fromUtf8("Vertical Canvas — Settings")),
				       [&](QWidget *dialog) {
					       seen = dialog;
					       EXPECT_EQ(dialog->parentWidget(), &window);
					       qobject_cast<QDialog *>(dialog)->reject();
				       });
	open_settings_dialog(nullptr, [this] { save_settings(runtime); });
	ASSERT_TRUE(*done);
	// The deletion may need the event loop, so events are run until it has happened. The result of
	// the wait is not used; the next line gives the verdict.
	uitest::pump_until([&] { return seen.isNull(); });
	EXPECT_TRUE(seen.isNull());
}

TEST_F(SettingsDialogTest, SpinBoxesTakeOnlyValuesInsideTheirRules)
{
	struct Case {
		const char *field;
		const char *typed;
		int value;
	};
	// Odd sizes go down to the even number below, so 1081 gives 1080, and what ends under the
	// minimum is raised to it. In Width, 99999 gets as far as 999, because a fourth 9 would pass
	// 4096, and 999 then becomes 998. The bitrate has no even rule, so 2501 stays, and its 99999
	// stops at 9999 since the fifth 9 would pass 51000.
	const Case cases[] = {
		{"Width:", "720", 720},
		{"Width:", "1081", 1080},
		{"Width:", "129", 128},
		// A key that would leave the range is refused: 9999 never shows.
		{"Width:", "127", 128},
		{"Width:", "99999", 998},
		{"Height:", "1921", 1920},
		{"Height:", "4095", 4094},
		{"Height:", "-5", 128},
		{"Video Bitrate:", "50", 100},
		{"Video Bitrate:", "2501", 2501},
		{"Video Bitrate:", "99999", 9999},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.field) + " " + c.typed);
		SettingsDialog dialog;
		auto *spin = qobject_cast<QSpinBox *>(uitest::form_field(&dialog, c.field));
		ASSERT_NE(spin, nullptr);
		// Shown because type_into works through the focus and key events, as a user would.
		dialog.show();
		type_into(spin, c.typed);
		EXPECT_EQ(spin->value(), c.value);
		if (QString(c.field) != "Video Bitrate:")
			EXPECT_EQ(spin->value() % 2, 0);
	}

	// What Save writes is what the fields took.
	auto done = uitest::when_modal(uitest::window_titled(QString::fromUtf8("Vertical Canvas — Settings")),
				       [](QWidget *dialog) {
					       Widgets w = widgets_of(dialog);
					       w.url->setText("rtmp://127.0.0.1/live");
					       type_into(w.width, "1081");
					       type_into(w.height, "1921");
					       uitest::click_standard_button(dialog, QDialogButtonBox::Save);
				       });
	open_settings_dialog(nullptr, [this] { save_settings(runtime); });
	ASSERT_TRUE(*done);
	// Reads the stored text itself and not the loaded settings, so a value corrected only on
	// loading could not pass for one that was saved correctly.
	EXPECT_STREQ(config_get_string(profile_config(), config_section, "canvaswidth"), "1080");
	EXPECT_STREQ(config_get_string(profile_config(), config_section, "canvasheight"), "1920");
}

TEST_F(SettingsDialogTest, TheFrameRateNoteSaysWhatTheStreamGetsFromTheMainRate)
{
	// The test host runs at 30/1.
	struct Case {
		int num, den;
		const char *note;
	};
	// The main rate over the wanted one must be whole: 30 / 7.5 is 4, so 15/2 fits. 30 / 20 is
	// 1.5, and of the possible 30 and 15 fps the latter is nearer to 20. 60 fps is above the main
	// rate, and 30000/1001 is about 29.97, so for both the nearest is 30 itself.
	const Case cases[] = {
		{30, 1, "Streams at 30 fps: the main frame rate."},
		{15, 1, "Streams at 15 fps: the main 30 fps divided by 2."},
		{10, 1, "Streams at 10 fps: the main 30 fps divided by 3."},
		{15, 2, "Streams at 7.5 fps: the main 30 fps divided by 4."},
		{60, 1,
		 "Not the main 30 fps divided by a whole number — the vertical stream follows the main frame "
		 "rate: 30 fps."},
		{30000, 1001,
		 "Not the main 30 fps divided by a whole number — the vertical stream follows the main "
		 "frame rate: 30 fps."},
		{20, 1,
		 "Not the main 30 fps divided by a whole number — the vertical stream runs at 15 fps, the "
		 "nearest that is."},
	};
	SettingsDialog dialog;
	Widgets w = widgets_of(&dialog);
	ASSERT_TRUE(complete(w));
	auto *note = dialog.findChild<QLabel *>("fps_note");
	ASSERT_NE(note, nullptr);
	for (const Case &c : cases) {
		// The numbers are set one after the other, so the note may pass through a rate that is no
		// case at all; it is read only once both are in. One dialog serves all cases, so the note
		// must follow every change.
		w.fps_num->setValue(c.num);
		w.fps_den->setValue(c.den);
		EXPECT_EQ(note->text(), QString::fromUtf8(c.note)) << c.num << "/" << c.den;
	}
}

TEST_F(SettingsDialogTest, AudioTracksOffersBothChoicesWithTheBitrateEachAddsAndSavesTheOneTaken)
{
	edit_vertical_settings(
		[&](VerticalSettings &edited) { edited.destinations[0].server = "rtmp://127.0.0.1/live"; });
	store_raw("audiotracks", "two");

	struct Seen {
		QStringList items;
		int index = -1;
	};
	// Shared with the callback by value, so what it records stays valid however long the callback
	// is kept.
	auto seen = std::make_shared<Seen>();
	auto done = uitest::when_modal(
		uitest::window_titled(QString::fromUtf8("Vertical Canvas — Settings")), [seen](QWidget *dialog) {
			auto *tracks = qobject_cast<QComboBox *>(uitest::form_field(dialog, "Audio tracks:"));
			// With the field missing, Save is still pressed so that the dialog closes. The failure
			// then shows below, as an empty list of items and an index of -1.
			if (tracks) {
				for (int i = 0; i < tracks->count(); i++)
					seen->items << tracks->itemText(i);
				seen->index = tracks->currentIndex();
				tracks->setCurrentIndex(1);
			}
			uitest::click_standard_button(dialog, QDialogButtonBox::Save);
		});
	open_settings_dialog(nullptr, [this] { save_settings(runtime); });
	ASSERT_TRUE(*done);

	// Each track adds 160 kbps, so six of them add 6 x 160 = 960.
	EXPECT_EQ(seen->items, QStringList({QString::fromUtf8("All six (multitrack) — adds 960 kbps"),
					    QString::fromUtf8("Track 1 only — adds 160 kbps")}));
	// A text the store does not know shows the default.
	EXPECT_EQ(seen->index, 0);
	EXPECT_EQ(load_vertical_settings().destinations[0].audio, AudioTracks::first);
	// The second choice is stored as "1", the other allowed text being "all", as the log message
	// below says.
	EXPECT_NE(nbtest::read_file(profile_file()).find("audiotracks=1"), std::string::npos);
	EXPECT_TRUE(HostLog::contains("Profile setting 'audiotracks' holds 'two' — using all (allowed: all or 1)", 0));
}
