#pragma once

// A runtime built as the module builds it (canvas and output controller from
// a profile file of the test's own), a shown main window, and the dock in the
// host's QDockWidget, handed the runtime as the module hands it.

#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "plugin/runtime.hpp"
#include "process.hpp"

class QLabel;
class QListWidget;
class QPushButton;
class VerticalCanvas;
class VerticalDock;
class VerticalOutput;
class VerticalPreviewWidget;

namespace uitest {

// 0xAABBGGRR, as the host's colour source takes them.
inline constexpr uint32_t green = 0xFF00FF00;
inline constexpr uint32_t blue = 0xFFFF0000;
inline constexpr uint32_t red = 0xFF0000FF;

// A public OBS scene of the host's base size, removed from the host when this goes.
class HostScene {
public:
	explicit HostScene(const std::string &name);
	~HostScene();
	HostScene(const HostScene &) = delete;
	HostScene &operator=(const HostScene &) = delete;
	obs_scene_t *scene() const { return scene_; }
	// Adds a colour source of w x h at (x, y).
	void add_color(uint32_t color, float x, float y, uint32_t w, uint32_t h);

private:
	OBSSceneAutoRelease scene_;
	std::vector<OBSSourceAutoRelease> sources_;
};

class DockFixture : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// The module's runtime for this test (the module makes one at load).
	Runtime runtime;

	// Builds the runtime from `profile` (the module's profile ini text).
	void build_runtime(const std::string &profile = "");
	void destroy_runtime_now();
	// Creates the dock for the current runtime inside the shown main window.
	void create_dock();

	VerticalCanvas *canvas() const;
	VerticalOutput *output() const;

	// The dock's parts, found by their texts.
	QLabel *header() const;
	QLabel *status() const;
	// The dock's own labels in their order, without the Enhanced
	// Broadcasting note (shown only while OBS sends the canvas).
	QList<QLabel *> labels() const;
	QListWidget *list() const;
	QPushButton *button(const QString &text) const;
	VerticalPreviewWidget *preview() const;
	QStringList row_texts() const;
	QStringList row_names() const;

	std::string global_file() const { return dir.file("config/settings-global.ini"); }
	std::string profile_file() const { return dir.file("profile/nimbrel-vertical-canvas.ini"); }
	// What the last scene-list save wrote (the global file on disk).
	std::string saved_global() const { return nbtest::read_file(global_file()); }
	// A scene-list save rewrites the whole file from memory, so a sentinel
	// written over it tells whether one happened since.
	void mark_unsaved() const { nbtest::write_file(global_file(), "unsaved\n"); }
	bool was_saved() const { return saved_global() != "unsaved\n"; }

	nbtest::TempDir dir{"nimbrel-dock"};
	std::unique_ptr<QMainWindow> window;
	QPointer<VerticalDock> dock;
};

} // namespace uitest
