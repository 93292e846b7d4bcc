/*
 * Gives each test a reset frontend stub, config files in a temporary directory and a shown main
 * window, then builds a runtime and a dock when the test asks for them. The runtime owns the
 * canvas and the output; the dock is handed plain pointers to both, so a rebuilt runtime has to be
 * passed to a dock that already exists. The window is the dock's parent, which fixes the order of
 * teardown. The lookups search the dock's live widgets at each call and need a dock to exist.
 */
#include "dock-fixture.hpp"

#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <obs-frontend-api.h>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "config/dock-placement.hpp"
#include "frontend-stub.hpp"
#include "mux/mux-output.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "plugin/scene-list-store.hpp"
#include "ui-test-support.hpp"
#include "ui/vertical-dock.hpp"
#include "ui/vertical-preview-widget.hpp"

namespace uitest {

HostScene::HostScene(const std::string &name) : scene_(obs_scene_create(name.c_str())) {}

HostScene::~HostScene()
{
	// Releasing scene_ drops one reference only; the remove call is what tells other holders to
	// let go of the scene.
	if (scene_)
		obs_source_remove(obs_scene_get_source(scene_));
}

void HostScene::add_color(uint32_t color, float x, float y, uint32_t w, uint32_t h)
{
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_int(settings, "color", color);
	obs_data_set_int(settings, "width", w);
	obs_data_set_int(settings, "height", h);
	// The suffix is the number of sources added so far: scene "Main" gets "Main-color-0", then
	// "Main-color-1".
	const std::string name = std::string(obs_source_get_name(obs_scene_get_source(scene_))) + "-color-" +
				 std::to_string(sources_.size());
	OBSSourceAutoRelease source = obs_source_create("color_source_v3", name.c_str(), settings, nullptr);
	// A failed ASSERT returns from this helper only; the calling test goes on.
	ASSERT_NE(source.Get(), nullptr) << "no colour source (image-source plug-in)";
	obs_sceneitem_t *item = obs_scene_add(scene_, source);
	vec2 pos = {x, y};
	obs_sceneitem_set_pos(item, &pos);
	sources_.push_back(std::move(source));
}

void DockFixture::SetUp()
{
	// SetUp runs for each test, but an output type stays registered for the whole process.
	static std::once_flag registered;
	std::call_once(registered, register_vertical_mux_output);
	nbtest::frontend::reset();
	nbtest::frontend::set_profile_path(dir.file("profile"));
	open_global_config_at(global_file());
	window = std::make_unique<QMainWindow>();
	window->setCentralWidget(new QLabel("main"));
	window->resize(1200, 800);
	nbtest::frontend::set_main_window(window.get());
	window->show();
	pump_until([&] { return window->isVisible(); });
}

void DockFixture::TearDown()
{
	destroy_runtime_now();
	// Cleared before the window goes, as window.reset() deletes the dock with its other children.
	// The QPointer `dock` turns null by itself.
	runtime.vertical_dock = nullptr;
	window.reset();
	close_config_files();
	nbtest::frontend::reset();
}

void DockFixture::build_runtime(const std::string &profile)
{
	ensure_parent_directory(profile_file());
	ASSERT_TRUE(nbtest::write_file(profile_file(), profile));
	open_profile_config_at(profile_file());
	ASSERT_TRUE(create_runtime_from_current_profile(runtime));
	// False when no dock was made or it has been deleted since.
	if (dock)
		dock->setRuntime(canvas(), output());
}

void DockFixture::destroy_runtime_now()
{
	destroy_runtime(runtime);
}

void DockFixture::create_dock()
{
	dock = new VerticalDock(canvas(), output(), window.get());
	runtime.vertical_dock = dock.data();
	// Wired as the module wires it.
	QObject::connect(dock.data(), &VerticalDock::sceneListChanged, dock.data(),
			 [this] { save_scene_list(runtime); });
	obs_frontend_add_dock_by_id(dock_id, "Vertical Canvas", dock.data());
	QDockWidget *frame = find_dock_frame(window.get());
	ASSERT_NE(frame, nullptr);
	pump_until([&] { return dock->isVisible(); });
}

VerticalCanvas *DockFixture::canvas() const
{
	return runtime.vertical_canvas.get();
}

VerticalOutput *DockFixture::output() const
{
	return runtime.vertical_output.get();
}

QList<QLabel *> DockFixture::labels() const
{
	// Labels nested in child widgets are left out, and the note is skipped, so that header() and
	// status() can count on fixed positions.
	QList<QLabel *> found;
	for (QLabel *label : dock->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
		if (label->objectName() != "nimbrelBroadcastNote")
			found.append(label);
	return found;
}

QLabel *DockFixture::header() const
{
	// The first label of the dock's layout.
	return labels().value(0);
}

QLabel *DockFixture::status() const
{
	// The third label; value() gives null, not a failed assertion, when there are fewer.
	return labels().value(2);
}

QListWidget *DockFixture::list() const
{
	return dock->findChild<QListWidget *>();
}

QPushButton *DockFixture::button(const QString &text) const
{
	// The match is exact, so a button whose text has changed is found only by its present text.
	for (auto *b : dock->findChildren<QPushButton *>())
		if (b->text() == text)
			return b;
	return nullptr;
}

VerticalPreviewWidget *DockFixture::preview() const
{
	return dock->findChild<VerticalPreviewWidget *>();
}

QStringList DockFixture::row_texts() const
{
	QStringList out;
	for (int i = 0; i < list()->count(); i++)
		out << list()->item(i)->text();
	return out;
}

QStringList DockFixture::row_names() const
{
	QStringList out;
	for (int i = 0; i < list()->count(); i++)
		out << list()->item(i)->data(Qt::UserRole).toString();
	return out;
}

} // namespace uitest
