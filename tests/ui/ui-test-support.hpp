#pragma once

// Driving modal dialogs and waiting on conditions from inside the Qt event loop.

#include <chrono>
#include <functional>
#include <ostream>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

// Readable QStrings in test failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
	*os << '"' << text.toStdString() << '"';
}

namespace uitest {

// Processes events until `condition` holds or `timeout` passes.
bool pump_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Processes events for the event loop's pending work, without waiting.
void pump();

// Once the active modal widget satisfies `match`, runs `act` on it (from a
// timer, so the dialog's own exec() is running). If none turns up in time
// every modal widget is rejected, so that a failing test cannot hang; the
// returned flag then stays false.
std::shared_ptr<bool> when_modal(const std::function<bool(QWidget *)> &match, const std::function<void(QWidget *)> &act,
				 std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A message box with that title is the active modal widget.
std::function<bool(QWidget *)> message_box_titled(const QString &title);
// A widget with that window title.
std::function<bool(QWidget *)> window_titled(const QString &title);

// Clicks the standard button of a message box or a dialog's button box.
void click_standard_button(QWidget *dialog, QDialogButtonBox::StandardButton button);

// Press, release, double-click and release of the left button at `at`, as
// the window system delivers a double-click.
void double_click(QWidget *widget, const QPoint &at);

// The field of the form row labelled `label`, anywhere below `root`; for a row
// holding a layout, the layout's first widget.
QWidget *form_field(QWidget *root, const QString &label);

} // namespace uitest
