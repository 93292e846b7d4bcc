/*
 * Moves the dock's geometry, side, floating state and visibility between its Qt frame and the
 * global configuration. Applying works on the frame the caller passes in; recording looks it up by
 * object name and changes the values in memory only, so the caller still has to save the file. The
 * geometry is kept as base64 because Qt's saved form is binary.
 */
#include "config/dock-placement.hpp"

#include <QByteArray>
#include <QDockWidget>
#include <QMainWindow>

#include "config/config-store.hpp"
#include "base/module-log.hpp"

namespace {

// Qt refuses any value but one of the four sides, and a dock removed from the
// window but not added again would be lost: anything else docks on the right.
Qt::DockWidgetArea dock_area_or_right(int64_t area)
{
	switch (area) {
	case Qt::LeftDockWidgetArea:
	case Qt::RightDockWidgetArea:
	case Qt::TopDockWidgetArea:
	case Qt::BottomDockWidgetArea:
		return static_cast<Qt::DockWidgetArea>(area);
	// Qt's sides are single bits, so 0 (no area) or a combination such as 3 (left and right) lands
	// here.
	default:
		return Qt::RightDockWidgetArea;
	}
}

} // namespace

QDockWidget *find_dock_frame(QMainWindow *main_window)
{
	if (!main_window)
		return nullptr;
	return main_window->findChild<QDockWidget *>(dock_id, Qt::FindChildrenRecursively);
}

void apply_dock_placement(QMainWindow *main_window, QDockWidget *dock)
{
	config_t *global = global_config();
	if (!global || !main_window || !dock)
		return;

	const char *geometry = config_get_string(global, config_section, dock_geometry_key);
	if (geometry && *geometry)
		dock->restoreGeometry(QByteArray::fromBase64(QByteArray(geometry)));

	// Only a value the user's file really held counts, not the registered default.
	if (global_value_was_stored(dock_floating_key) && !config_get_bool(global, config_section, dock_floating_key)) {
		const int64_t area = config_get_int(global, config_section, dock_area_key);
		main_window->removeDockWidget(dock);
		main_window->addDockWidget(dock_area_or_right(area), dock);
		dock->setFloating(false);
	} else {
		// Reached when floating was stored as true and also when nothing was stored, so a first
		// run gives a floating dock.
		dock->setFloating(true);
	}

	bool visible = true;
	if (global_value_was_stored(dock_visible_key))
		visible = config_get_bool(global, config_section, dock_visible_key);
	// Has to follow the docking step: removeDockWidget hides the frame and would undo an earlier
	// call.
	dock->setVisible(visible);
}

void record_dock_placement(QMainWindow *main_window)
{
	config_t *global = global_config();
	QDockWidget *dock = find_dock_frame(main_window);
	if (!global || !dock)
		return;

	// A docked frame also answers false while the main window is hidden, so record before the
	// window goes away.
	const bool visible = dock->isVisible();
	const bool floating = dock->isFloating();
	config_set_bool(global, config_section, dock_visible_key, visible);
	config_set_bool(global, config_section, dock_floating_key, floating);
	config_set_int(global, config_section, dock_area_key, static_cast<int>(main_window->dockWidgetArea(dock)));
	config_set_string(global, config_section, dock_geometry_key, dock->saveGeometry().toBase64().constData());
	nb_log(LOG_INFO, "Dock state saved (floating=%s, visible=%s)", floating ? "yes" : "no", visible ? "yes" : "no");
}
