// The scene dialog: the host's scenes after "(None)", the row that is current
// for each starting case, the name each way of closing it yields, and its
// framing controls.

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "frontend-stub.hpp"
#include "ui-test-support.hpp"
#include "ui/scene-config-dialog.hpp"

namespace {

// Joins each row's shown text and its Qt::UserRole data as "text=data", so one list comparison
// checks both. A row whose data is empty or unset ends in "=", as "(None)=" does, because
// toString() gives an empty string for either.
QStringList rows(QListWidget *list)
{
	QStringList out;
	for (int i = 0; i < list->count(); i++)
		out << list->item(i)->text() + "=" + list->item(i)->data(Qt::UserRole).toString();
	return out;
}

} // namespace

// Gives each test three OBS scenes and the same three names in the frontend stub. The scenes and
// the names are set up separately, so a test can change what the dialog lists without touching the
// scenes. "Main" and "main" differ only in case, which makes a case-insensitive match show up as a
// wrong row.
class SceneConfigDialogTest : public ::testing::Test {
protected:
	// Owns one reference to each scene, released when the vector is cleared in TearDown.
	std::vector<OBSSceneAutoRelease> scenes;

	void SetUp() override
	{
		nbtest::frontend::reset();
		for (const char *name : {"Main", "Camera", "main"})
			scenes.emplace_back(obs_scene_create(name));
		nbtest::frontend::set_scene_names({"Main", "Camera", "main"});
	}
	void TearDown() override
	{
		// Removal comes before clear() because obs_scene_get_source needs a live scene. The source
		// it returns is borrowed from the scene, so it is not released here.
		for (auto &scene : scenes)
			obs_source_remove(obs_scene_get_source(scene));
		scenes.clear();
		nbtest::frontend::reset();
	}
};

TEST_F(SceneConfigDialogTest, ListsNoneThenTheHostScenesWithTheCurrentOneSelected)
{
	struct Case {
		const char *current;
		int current_row; // -1: none
	};
	// Row 0 is "(None)", so the scenes start at row 1. "MAIN" matches neither "Main" nor "main"
	// and, like the unlisted "Gone", leaves no row current instead of falling back to "(None)".
	const Case cases[] = {{"", 0}, {"Main", 1}, {"Camera", 2}, {"main", 3}, {"MAIN", -1}, {"Gone", -1}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.current);
		SceneConfigDialog dialog("Intro", QString::fromUtf8(c.current));
		EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Assign OBS Scene — Intro"));
		EXPECT_GE(dialog.minimumWidth(), 320);
		EXPECT_GE(dialog.minimumHeight(), 400);
		auto *list = dialog.findChild<QListWidget *>();
		ASSERT_NE(list, nullptr);
		EXPECT_EQ(rows(list), QStringList({"(None)=", "Main=Main", "Camera=Camera", "main=main"}));
		EXPECT_EQ(list->currentRow(), c.current_row);
		// Row 0 and no current row both give an empty name: a scene that is no longer listed is
		// not handed back, although the dialog was opened with it.
		EXPECT_EQ(dialog.selectedSceneName(), c.current_row > 0 ? QString::fromUtf8(c.current) : QString());
	}

	SceneConfigDialog dialog("Intro", "");
	// An unnamed findChild returns the first label it meets, so the instructions have to come
	// before any other label in the dialog's child tree.
	auto *label = dialog.findChild<QLabel *>();
	ASSERT_NE(label, nullptr);
	EXPECT_EQ(label->text(), QString::fromUtf8("Select an OBS scene to render in this vertical slot.\n"
						   "Build your 9:16 layout inside that OBS scene using\n"
						   "OBS's normal scene editor — all changes appear live."));
	EXPECT_EQ(label->styleSheet(), "font-size: 11px; margin-bottom: 6px;");
	EXPECT_TRUE(label->wordWrap());
}

TEST_F(SceneConfigDialogTest, NoHostScenesLeavesNoneAlone)
{
	// Replaces the names from SetUp while the three OBS scenes still exist: the list follows the
	// frontend's names, not the scenes libobs holds.
	nbtest::frontend::set_scene_names({});
	SceneConfigDialog dialog("Intro", "Main");
	auto *list = dialog.findChild<QListWidget *>();
	EXPECT_EQ(rows(list), QStringList({"(None)="}));
	EXPECT_EQ(list->currentRow(), -1);
}

TEST_F(SceneConfigDialogTest, EachWayOfClosingYieldsItsResultAndName)
{
	enum class Close { ok, cancel, escape, double_click_camera, double_click_none, pick_camera_ok };
	struct Case {
		const char *name;
		const char *current;
		Close close;
		int result;
		const char *selected;
	};
	// The name is read whatever the result, so the rejected cases still report the scene that was
	// current. A caller has to look at the result before using the name.
	const Case cases[] = {
		{"ok with nothing assigned", "", Close::ok, QDialog::Accepted, ""},
		{"ok keeps the assigned scene", "Main", Close::ok, QDialog::Accepted, "Main"},
		{"ok on a vanished scene", "Gone", Close::ok, QDialog::Accepted, ""},
		{"cancel", "Main", Close::cancel, QDialog::Rejected, "Main"},
		{"escape", "Main", Close::escape, QDialog::Rejected, "Main"},
		{"double-click a scene", "", Close::double_click_camera, QDialog::Accepted, "Camera"},
		{"double-click none", "Main", Close::double_click_none, QDialog::Accepted, ""},
		{"pick then ok", "Main", Close::pick_camera_ok, QDialog::Accepted, "Camera"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SceneConfigDialog dialog("Intro", QString::fromUtf8(c.current));
		auto *list = dialog.findChild<QListWidget *>();
		// Set up before exec(), which blocks in its own event loop until the dialog closes; the
		// closing action has to run from inside that loop.
		auto done = uitest::when_modal(
			[&](QWidget *w) { return w == &dialog; },
			[&](QWidget *) {
				auto double_click_row = [&](int row) {
					// visualItemRect is in viewport coordinates, so the double click goes to the
					// list's viewport and not to the list itself.
					QPoint at = list->visualItemRect(list->item(row)).center();
					uitest::double_click(list->viewport(), at);
				};
				switch (c.close) {
				case Close::ok:
					uitest::click_standard_button(&dialog, QDialogButtonBox::Ok);
					break;
				case Close::cancel:
					uitest::click_standard_button(&dialog, QDialogButtonBox::Cancel);
					break;
				case Close::escape:
					QTest::keyClick(&dialog, Qt::Key_Escape);
					break;
				case Close::double_click_camera:
					// Row 2 is "Camera": "(None)" is row 0 and "Main" row 1.
					double_click_row(2);
					break;
				case Close::double_click_none:
					double_click_row(0);
					break;
				case Close::pick_camera_ok:
					list->setCurrentRow(2);
					uitest::click_standard_button(&dialog, QDialogButtonBox::Ok);
					break;
				}
			});
		const int result = dialog.exec();
		ASSERT_TRUE(*done);
		EXPECT_EQ(result, c.result);
		EXPECT_EQ(dialog.selectedSceneName(), QString::fromUtf8(c.selected));
	}
}

// "Follow this OBS scene" under the scene pick: what it was given comes back,
// a click in the open dialog changes it, and it is offered only while an OBS
// scene is picked ("(None)" follows none).
TEST_F(SceneConfigDialogTest, TheFollowBoxRoundTrips)
{
	{
		SceneConfigDialog dialog("Intro", "Main");
		QCheckBox *box = dialog.followBox();
		ASSERT_NE(box, nullptr);
		EXPECT_EQ(dialog.findChild<QCheckBox *>("followScene"), box);
		EXPECT_EQ(box->text(), "Follow this OBS scene");
		EXPECT_FALSE(box->isChecked());
		EXPECT_TRUE(box->isEnabled());
		EXPECT_FALSE(dialog.followsScene());
		dialog.setFollowsScene(true);
		EXPECT_TRUE(box->isChecked());
		EXPECT_TRUE(dialog.followsScene());
		dialog.setFollowsScene(false);
		EXPECT_FALSE(dialog.followsScene());
	}
	{
		SceneConfigDialog dialog("Intro", "");
		EXPECT_FALSE(dialog.followBox()->isEnabled());
		// With "(None)" current the request to follow does not show in followsScene(), matching
		// the disabled box.
		dialog.setFollowsScene(true);
		EXPECT_FALSE(dialog.followsScene());
	}

	struct Case {
		const char *name;
		bool given;
		int pick; // row to make current before OK; -1 keeps the current one
		bool expected;
	};
	const Case cases[] = {
		{"ticked by a click", false, -1, true},
		{"unticked by a click", true, -1, false},
		{"ticked, then (None) picked", false, 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SceneConfigDialog dialog("Intro", "Camera");
		dialog.setFollowsScene(c.given);
		auto *list = dialog.findChild<QListWidget *>();
		auto done = uitest::when_modal([&](QWidget *w) { return w == &dialog; },
					       [&](QWidget *) {
						       // Clicks near the left edge, where the tick mark is. A check box
						       // reacts only over its mark and text, so the centre of a box
						       // stretched wider than its text could miss.
						       QTest::mouseClick(dialog.followBox(), Qt::LeftButton, {},
									 QPoint(8, dialog.followBox()->height() / 2));
						       if (c.pick >= 0)
							       list->setCurrentRow(c.pick);
						       uitest::click_standard_button(&dialog, QDialogButtonBox::Ok);
					       });
		ASSERT_EQ(dialog.exec(), QDialog::Accepted);
		ASSERT_TRUE(*done);
		EXPECT_EQ(dialog.followsScene(), c.expected);
		// Only the case that picks row 0 ends with the box disabled; -1 leaves "Camera" current.
		EXPECT_EQ(dialog.followBox()->isEnabled(), c.pick != 0);
	}
}

TEST_F(SceneConfigDialogTest, FramingControlsReportEachChangeAtOnce)
{
	SceneConfigDialog plain("Intro", "");
	// Without a setFraming call the framing controls stay hidden. isVisibleTo asks whether the box
	// would show if the dialog did; isVisible would be false for any child here, as the dialog is
	// never opened.
	EXPECT_FALSE(plain.modeBox()->isVisibleTo(&plain));

	// Declared before the dialog so that it outlives it: the callback given to setFraming holds a
	// reference to this vector.
	std::vector<Framing> reported;
	SceneConfigDialog dialog("Intro", "Main");
	dialog.setFraming(Framing{FramingMode::cover, -0.5f, 0.0f, 2.0f},
			  [&](const Framing &framing) { reported.push_back(framing); });
	EXPECT_TRUE(dialog.modeBox()->isVisibleTo(&dialog));
	// Loading a framing moves the controls without reporting it; only later changes reach the
	// callback.
	EXPECT_TRUE(reported.empty());
	// The sliders count in hundredths: pan -0.5 is -50 and zoom 2.0 is 200.
	EXPECT_EQ(dialog.panXSlider()->value(), -50);
	EXPECT_EQ(dialog.zoomSlider()->value(), 200);
	QStringList modes;
	for (int i = 0; i < dialog.modeBox()->count(); i++)
		modes << dialog.modeBox()->itemText(i);
	EXPECT_EQ(modes, QStringList({"Cover", "Fit", "Blurred fill"}));

	dialog.panXSlider()->setValue(100);
	ASSERT_EQ(reported.size(), 1u);
	EXPECT_EQ(reported.back(), (Framing{FramingMode::cover, 1.0f, 0.0f, 2.0f}));
	dialog.zoomSlider()->setValue(400);
	dialog.panYSlider()->setValue(-25);
	ASSERT_EQ(reported.size(), 3u);
	// Each report carries the whole framing, so the last one holds all three slider changes: 100
	// gives 1.0, -25 gives -0.25 and 400 gives 4.0.
	EXPECT_EQ(reported.back(), (Framing{FramingMode::cover, 1.0f, -0.25f, 4.0f}));

	// Fit shows the whole source: pan and zoom are kept but not offered.
	dialog.modeBox()->setCurrentIndex(2);
	// Index 2 is "Blurred fill" in the list checked above; pan and zoom are disabled in this mode.
	ASSERT_EQ(reported.size(), 4u);
	EXPECT_EQ(reported.back().mode, FramingMode::blurred_fill);
	EXPECT_FALSE(dialog.panXSlider()->isEnabled());
	EXPECT_FALSE(dialog.zoomSlider()->isEnabled());

	auto *reset = dialog.findChild<QPushButton *>("framingReset");
	ASSERT_NE(reset, nullptr);
	EXPECT_EQ(reset->text(), "Reset");
	// Reset changes the mode, pan and zoom together but must report once, not once per control.
	// Going back to cover also enables the sliders again.
	reset->click();
	ASSERT_EQ(reported.size(), 5u);
	EXPECT_EQ(reported.back(), Framing{});
	EXPECT_EQ(dialog.framing(), Framing{});
	EXPECT_EQ(dialog.panXSlider()->value(), 0);
	EXPECT_EQ(dialog.zoomSlider()->value(), 100);
	EXPECT_TRUE(dialog.panXSlider()->isEnabled());
}

// Fit's fill colour: offered in Fit only, picked in a colour dialog, reported
// at once with the alpha byte kept; a cancelled dialog changes nothing.
TEST_F(SceneConfigDialogTest, FitsFillColourIsPickedInAColourDialog)
{
	std::vector<Framing> reported;
	SceneConfigDialog dialog("Intro", "Main");
	Framing start;
	start.fill_color = 0x80000000; // half-transparent black
	dialog.setFraming(start, [&](const Framing &framing) { reported.push_back(framing); });
	QPushButton *button = dialog.fillColorButton();
	ASSERT_NE(button, nullptr);
	EXPECT_EQ(uitest::form_field(&dialog, "Fill colour"), button);
	EXPECT_FALSE(button->isEnabled()) << "cover has no fill";
	// Looks the mode up by its stored enum value, so the step does not depend on the order of the
	// entries.
	dialog.modeBox()->setCurrentIndex(dialog.modeBox()->findData(static_cast<int>(FramingMode::fit)));
	ASSERT_EQ(reported.size(), 1u);
	EXPECT_TRUE(button->isEnabled());
	// The button shows red, green and blue only; the alpha byte 0x80 does not appear.
	EXPECT_EQ(button->text(), "#000000");

	struct Case {
		const char *name;
		bool accept;
		QColor pick;
		// 0 can stand for "nothing" because the kept alpha byte 0x80 makes every real report
		// non-zero.
		uint32_t reported; // 0: nothing
		const char *shown;
	};
	// The cases share one dialog and must run in this order: "the same again" reports nothing
	// because the first case already set that colour. The stored value runs alpha, blue, green,
	// red from the high byte, so #336699 with alpha 0x80 becomes 0x80996633.
	const Case cases[] = {
		{"picked", true, QColor(0x33, 0x66, 0x99), 0x80996633, "#336699"},
		{"cancelled", false, QColor(0xFF, 0x00, 0x00), 0, "#336699"},
		{"the same again", true, QColor(0x33, 0x66, 0x99), 0, "#336699"},
		{"white", true, QColor(0xFF, 0xFF, 0xFF), 0x80FFFFFF, "#FFFFFF"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const size_t before = reported.size();
		// Set up before the click, since the colour dialog has to be answered before click()
		// returns for the checks below to hold.
		auto done = uitest::when_modal(uitest::window_titled("Fill colour behind the fitted source"),
					       [&c](QWidget *window) {
						       auto *colors = qobject_cast<QColorDialog *>(window);
						       ASSERT_NE(colors, nullptr);
						       colors->setCurrentColor(c.pick);
						       if (c.accept)
							       colors->accept();
						       else
							       colors->reject();
					       });
		button->click();
		ASSERT_TRUE(*done);
		if (c.reported) {
			ASSERT_EQ(reported.size(), before + 1);
			EXPECT_EQ(reported.back().fill_color, c.reported);
			EXPECT_EQ(reported.back().mode, FramingMode::fit);
		} else {
			EXPECT_EQ(reported.size(), before);
		}
		EXPECT_EQ(button->text(), c.shown);
	}
	// Leaving Fit disables the button but leaves the last picked colour in the framing.
	dialog.modeBox()->setCurrentIndex(dialog.modeBox()->findData(static_cast<int>(FramingMode::blurred_fill)));
	EXPECT_FALSE(button->isEnabled());
	EXPECT_EQ(dialog.framing().fill_color, 0x80FFFFFFu) << "kept for the next time Fit is chosen";
}
