// The scene dialog: the host's scenes after "(None)", the row that is current
// for each starting case, and the name each way of closing it yields.

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "frontend-stub.hpp"
#include "ui-test-support.hpp"
#include "ui/scene-config-dialog.hpp"

namespace {

QStringList rows(QListWidget *list)
{
	QStringList out;
	for (int i = 0; i < list->count(); i++)
		out << list->item(i)->text() + "=" + list->item(i)->data(Qt::UserRole).toString();
	return out;
}

} // namespace

class SceneConfigDialogTest : public ::testing::Test {
protected:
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
		EXPECT_EQ(dialog.selectedSceneName(), c.current_row > 0 ? QString::fromUtf8(c.current) : QString());
	}

	SceneConfigDialog dialog("Intro", "");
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
		auto done = uitest::when_modal(
			[&](QWidget *w) { return w == &dialog; },
			[&](QWidget *) {
				auto double_click_row = [&](int row) {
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
