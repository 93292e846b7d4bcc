// The dock's sources list for the shown vertical scene: closed at first, it
// adds one of the collection's sources (kept in the scene's stack and drawn),
// reorders, hides and removes it through the host's scene items.

#include <QListWidget>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include "canvas/vertical-canvas.hpp"
#include "dock-fixture.hpp"
#include "ui-test-support.hpp"
#include "ui/scene-items-panel.hpp"
#include "ui/vertical-dock.hpp"
#include "ui/vertical-preview-widget.hpp"

using uitest::DockFixture;

namespace {

// The stack's sources bottom to top, "bound" for the bound source's place.
std::vector<std::string> stack_names(VerticalCanvas *canvas)
{
	std::vector<std::string> names;
	for (const SceneItemRecord &r : canvas->scene_stack("Scene 1"))
		names.push_back(r.bound ? "bound" : r.source_name);
	return names;
}

QStringList rows(QListWidget *list)
{
	QStringList out;
	for (int i = 0; i < list->count(); i++)
		out << list->item(i)->text();
	return out;
}

} // namespace

class SceneItemsPanelTest : public DockFixture {};

TEST_F(SceneItemsPanelTest, AddsReordersHidesAndRemovesASource)
{
	uitest::HostScene main("Main");
	main.add_color(uitest::green, 0, 0, 1920, 1080);
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_int(settings, "color", uitest::blue);
	obs_data_set_int(settings, "width", 300);
	obs_data_set_int(settings, "height", 300);
	OBSSourceAutoRelease logo = obs_source_create("color_source_v3", "Logo", settings, nullptr);
	build_runtime();
	ASSERT_TRUE(canvas()->assign_scene_source("Scene 1", "Main"));
	create_dock();
	dock->setRuntime(canvas(), output());

	auto *panel = dock->findChild<SceneItemsPanel *>();
	ASSERT_NE(panel, nullptr);
	auto *toggle = dock->findChild<QToolButton *>("nimbrelSourcesToggle");
	auto *list = panel->findChild<QListWidget *>("nimbrelSourcesList");
	ASSERT_NE(toggle, nullptr);
	ASSERT_NE(list, nullptr);
	EXPECT_FALSE(panel->isOpen());
	EXPECT_FALSE(list->isVisible()) << "closed at first";
	toggle->click();
	ASSERT_TRUE(uitest::pump_until([&] { return list->isVisible(); }));
	EXPECT_EQ(rows(list), QStringList{"Main"});

	// The add menu lists the collection's inputs; picking Logo adds it on top.
	auto *add = panel->findChild<QToolButton *>("nimbrelSourceAdd");
	ASSERT_NE(add, nullptr);
	QMenu *menu = add->menu();
	emit menu->aboutToShow();
	QAction *pick = nullptr;
	for (QAction *a : menu->actions())
		if (a->text() == "Logo")
			pick = a;
	ASSERT_NE(pick, nullptr);
	pick->trigger();
	EXPECT_EQ(rows(list), (QStringList{"Logo", "Main"}));
	EXPECT_EQ(stack_names(canvas()), (std::vector<std::string>{"bound", "Logo"}));
	EXPECT_EQ(list->currentRow(), 0) << "the new source is selected";
	EXPECT_EQ(canvas()->scene_items_missing("Scene 1"), 0u);

	// Down: under the bound scene; up again.
	panel->findChild<QToolButton *>("nimbrelSourceDown")->click();
	EXPECT_EQ(rows(list), (QStringList{"Main", "Logo"}));
	EXPECT_EQ(stack_names(canvas()), (std::vector<std::string>{"Logo", "bound"}));
	panel->findChild<QToolButton *>("nimbrelSourceUp")->click();
	EXPECT_EQ(stack_names(canvas()), (std::vector<std::string>{"bound", "Logo"}));

	// Hidden, then locked: the stack keeps both.
	panel->findChild<QToolButton *>("nimbrelSourceVisible")->click();
	panel->findChild<QToolButton *>("nimbrelSourceLock")->click();
	const std::vector<SceneItemRecord> stack = canvas()->scene_stack("Scene 1");
	ASSERT_EQ(stack.size(), 2u);
	EXPECT_FALSE(stack[1].visible);
	EXPECT_TRUE(stack[1].locked);
	EXPECT_TRUE(rows(list).at(0).startsWith("Logo")) << rows(list).join("|").toStdString();
	EXPECT_NE(rows(list).at(0), "Logo");

	// Removed; the bound scene's row stays when asked to go.
	panel->findChild<QToolButton *>("nimbrelSourceRemove")->click();
	EXPECT_EQ(rows(list), QStringList{"Main"});
	EXPECT_EQ(stack_names(canvas()), (std::vector<std::string>{"bound"}));
	list->setCurrentRow(0);
	panel->findChild<QToolButton *>("nimbrelSourceRemove")->click();
	EXPECT_EQ(rows(list), QStringList{"Main"});
}
