// The dock's placement: applied from the global file to the host's
// QDockWidget around the dock, and recorded into it at exit.

#include <memory>

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>

#include <gtest/gtest.h>
#include <obs-frontend-api.h>

#include "config/config-store.hpp"
#include "config/dock-placement.hpp"
#include "frontend-stub.hpp"
#include "obs-host.hpp"
#include "process.hpp"
#include "ui-test-support.hpp"

using nbtest::HostLog;

// Runs the dock placement code against a real QMainWindow and an ini file in a temporary
// directory, with a stub in place of the host's frontend. A test opens the global file with chosen
// text, builds a window holding the dock frame, then calls apply or record and compares the frame
// with the stored keys. The open config and the stub's main window are state shared outside the
// fixture, so both are reset around each test. Table-driven tests repeat the open and build steps
// per row, so no row inherits the placement of the one before it.
class DockPlacementTest : public ::testing::Test {
protected:
	nbtest::TempDir dir{"nimbrel-dock-placement"};
	std::unique_ptr<QMainWindow> window;
	// Owned by the main window through Qt's parent link, so it is valid only until the window is
	// replaced or reset; make_window looks it up again each time.
	QDockWidget *dock = nullptr;

	std::string global_file() const { return dir.file("settings-global.ini"); }

	void SetUp() override { nbtest::frontend::reset(); }
	// The stub is reset before the window goes, so it never holds a pointer to a destroyed main
	// window.
	void TearDown() override
	{
		close_config_files();
		nbtest::frontend::reset();
		window.reset();
	}

	// The global file as the user's last run left it.
	void open_global_with(const std::string &contents)
	{
		// Whatever an earlier row left open is closed first, so the values read afterwards come
		// from the new contents. Empty contents delete the file rather than leave an empty one,
		// which stands for a first run.
		close_config_files();
		if (contents.empty())
			remove(global_file().c_str());
		else
			nbtest::write_file(global_file(), contents);
		open_global_config_at(global_file());
	}

	// A shown main window and the host's QDockWidget around a dock widget.
	void make_window()
	{
		// Also drops the stub's pointer to the previous window, which the assignment on the next
		// line destroys.
		nbtest::frontend::reset();
		window = std::make_unique<QMainWindow>();
		window->setCentralWidget(new QLabel("main"));
		window->resize(1000, 700);
		nbtest::frontend::set_main_window(window.get());
		obs_frontend_add_dock_by_id(dock_id, "Vertical Canvas", new QLabel("dock"));
		window->show();
		dock = find_dock_frame(window.get());
		ASSERT_NE(dock, nullptr);
		uitest::pump_until([&] { return dock->isVisible(); });
	}

	// A key with neither a value nor a default yields a null pointer, which must not reach
	// std::string, so it reads as empty. A registered default is returned like a stored value.
	std::string stored(const char *key) const
	{
		const char *value = config_get_string(global_config(), config_section, key);
		return value ? value : "";
	}
};

TEST_F(DockPlacementTest, ApplyFollowsTheStoredFloatingStateAreaAndVisibility)
{
	struct Case {
		const char *name;
		std::string file;
		bool floating;
		Qt::DockWidgetArea area; // when docked
		bool visible;
	};
	// Stored areas are Qt's own numbers: 1 left, 2 right, 4 top, 8 bottom. Anything else, such as
	// 0, -4 or 3, is expected to land on the right. For floating rows the area column is filler
	// that is not compared.
	const Case cases[] = {
		{"nothing stored", "", true, Qt::RightDockWidgetArea, true},
		{"stored floating", "[VerticalCanvas]\ndockfloating=true\ndockarea=1\n", true, Qt::RightDockWidgetArea,
		 true},
		{"docked, area 0", "[VerticalCanvas]\ndockfloating=false\ndockarea=0\n", false, Qt::RightDockWidgetArea,
		 true},
		{"docked, area below 0", "[VerticalCanvas]\ndockfloating=false\ndockarea=-4\n", false,
		 Qt::RightDockWidgetArea, true},
		{"docked, no area", "[VerticalCanvas]\ndockfloating=false\n", false, Qt::RightDockWidgetArea, true},
		{"docked left", "[VerticalCanvas]\ndockfloating=false\ndockarea=1\n", false, Qt::LeftDockWidgetArea,
		 true},
		{"docked top", "[VerticalCanvas]\ndockfloating=false\ndockarea=4\n", false, Qt::TopDockWidgetArea,
		 true},
		{"docked bottom", "[VerticalCanvas]\ndockfloating=false\ndockarea=8\n", false, Qt::BottomDockWidgetArea,
		 true},
		// Not one of Qt's four sides: Qt would refuse it and lose the dock.
		{"docked, area 3", "[VerticalCanvas]\ndockfloating=false\ndockarea=3\n", false, Qt::RightDockWidgetArea,
		 true},
		{"closed", "[VerticalCanvas]\ndockvisible=false\n", true, Qt::RightDockWidgetArea, false},
		{"closed and docked left", "[VerticalCanvas]\ndockvisible=false\ndockfloating=false\ndockarea=1\n",
		 false, Qt::LeftDockWidgetArea, false},
		{"geometry not base64",
		 "[VerticalCanvas]\ndockgeometry=@@not*base64@@\ndockfloating=false\ndockarea=1\n", false,
		 Qt::LeftDockWidgetArea, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		open_global_with(c.file);
		make_window();
		apply_dock_placement(window.get(), dock);
		uitest::pump();
		EXPECT_EQ(dock->isFloating(), c.floating);
		if (!c.floating)
			EXPECT_EQ(window->dockWidgetArea(dock), c.area);
		EXPECT_EQ(dock->isVisible(), c.visible);
		// Floating makes the frame a window of its own, yet the main window must remain its parent
		// and owner.
		EXPECT_EQ(dock->parentWidget(), window.get());
	}
}

TEST_F(DockPlacementTest, NothingHappensWithoutAGlobalFile)
{
	// The file asks for a closed dock on the left, the opposite of how the host shows it. Since it
	// is closed again before apply runs, the frame must stay docked right and visible.
	open_global_with("[VerticalCanvas]\ndockvisible=false\ndockfloating=false\ndockarea=1\n");
	close_config_files();
	make_window();
	size_t mark = HostLog::mark();
	apply_dock_placement(window.get(), dock);
	EXPECT_FALSE(dock->isFloating());
	EXPECT_EQ(window->dockWidgetArea(dock), Qt::RightDockWidgetArea);
	EXPECT_TRUE(dock->isVisible());
	record_dock_placement(window.get());
	EXPECT_FALSE(HostLog::contains("Dock state saved", mark));
}

TEST_F(DockPlacementTest, RecordWritesTheFourKeysAndLogsTheState)
{
	struct Case {
		const char *name;
		std::function<void(QMainWindow *, QDockWidget *)> arrange;
		const char *visible, *floating, *area, *log;
	};
	// The untouched row records area 2, the side the host docks on. The floating row expects 2 as
	// well, because the frame keeps its last docked side while it floats.
	const Case cases[] = {
		{"docked right", [](QMainWindow *, QDockWidget *) {}, "true", "false", "2",
		 "[nimbrel-obs-vertical] Dock state saved (floating=no, visible=yes)"},
		{"docked left, closed",
		 [](QMainWindow *w, QDockWidget *d) {
			 w->addDockWidget(Qt::LeftDockWidgetArea, d);
			 d->close();
		 },
		 "false", "false", "1", "[nimbrel-obs-vertical] Dock state saved (floating=no, visible=no)"},
		{"floating", [](QMainWindow *, QDockWidget *d) { d->setFloating(true); }, "true", "true", "2",
		 "[nimbrel-obs-vertical] Dock state saved (floating=yes, visible=yes)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		open_global_with("");
		make_window();
		c.arrange(window.get(), dock);
		uitest::pump();
		// Taken after the arranging, so the count below covers the log lines of this one record
		// call.
		size_t mark = HostLog::mark();
		record_dock_placement(window.get());
		EXPECT_EQ(stored("dockvisible"), c.visible);
		EXPECT_EQ(stored("dockfloating"), c.floating);
		EXPECT_EQ(stored("dockarea"), c.area);
		// The geometry is stored as base64 text of Qt's binary blob. It is decoded and compared
		// with a fresh saveGeometry, so nothing may move or resize the frame between the record
		// and this check.
		QByteArray geometry = QByteArray::fromBase64(QByteArray::fromStdString(stored("dockgeometry")));
		EXPECT_EQ(geometry, dock->saveGeometry());
		EXPECT_EQ(HostLog::count(c.log, mark), 1u);
	}
}

TEST_F(DockPlacementTest, RecordWithoutMainWindowOrDockFrameDoesNothing)
{
	open_global_with("");
	size_t mark = HostLog::mark();
	record_dock_placement(nullptr);
	// A main window without a dock frame, the second way for record to find nothing to write.
	QMainWindow bare;
	record_dock_placement(&bare);
	EXPECT_FALSE(global_value_was_stored("dockvisible"));
	EXPECT_EQ(stored("dockgeometry"), "");
	// Passes when the key has no user value, or when that value is 2; any other stored area fails.
	EXPECT_EQ(config_has_user_value(global_config(), config_section, "dockarea") &&
			  config_get_int(global_config(), config_section, "dockarea") != 2,
		  false);
	EXPECT_FALSE(HostLog::contains("Dock state saved", mark));
}

TEST_F(DockPlacementTest, RecordedPlacementComesBackAtTheNextStart)
{
	struct Case {
		const char *name;
		std::function<void(QMainWindow *, QDockWidget *)> arrange;
	};
	const Case cases[] = {
		{"closed before exit", [](QMainWindow *, QDockWidget *d) { d->close(); }},
		{"docked at the bottom",
		 [](QMainWindow *w, QDockWidget *d) { w->addDockWidget(Qt::BottomDockWidgetArea, d); }},
		{"floating at a place of its own",
		 [](QMainWindow *, QDockWidget *d) {
			 d->setFloating(true);
			 d->setGeometry(120, 140, 310, 520);
		 }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		open_global_with("");
		make_window();
		c.arrange(window.get(), dock);
		uitest::pump();
		// The expectations are read from the live frame once events have settled, not written in
		// the table, so each row needs only its arrangement.
		const bool visible = dock->isVisible();
		const bool floating = dock->isFloating();
		const Qt::DockWidgetArea area = window->dockWidgetArea(dock);
		const QSize size = dock->size();
		record_dock_placement(window.get());
		// The file is read back from disk below, so the recorded values have to be written out
		// before the config is closed.
		ASSERT_TRUE(save_config_file(global_config()));

		// The next run: the file is read again and a new window is made.
		close_config_files();
		open_global_config_at(global_file());
		// The new frame starts docked right and visible, so a closed, bottom or floating state can
		// only come from the file.
		make_window();
		apply_dock_placement(window.get(), dock);
		uitest::pump();
		EXPECT_EQ(dock->isVisible(), visible);
		EXPECT_EQ(dock->isFloating(), floating);
		EXPECT_EQ(window->dockWidgetArea(dock), area);
		// A docked frame gets its size from the main window's layout, so the size is compared only
		// for the floating row, 310 x 520.
		if (floating)
			EXPECT_EQ(dock->size(), size);
	}
}
