#pragma once

#include "base/defaults.hpp"

class QDockWidget;
class QMainWindow;

// The dock's place in the host window, kept in the global file: applied once
// to the host's QDockWidget around the dock when the dock is created, and
// recorded at exit. Both do nothing without an open global file. The frame
// carries the dock's id (dock_id) as its object name.

// The host's QDockWidget around the dock, found by its object name among the
// main window's children; null when there is none.
QDockWidget *find_dock_frame(QMainWindow *main_window);

void apply_dock_placement(QMainWindow *main_window, QDockWidget *dock);
void record_dock_placement(QMainWindow *main_window);
