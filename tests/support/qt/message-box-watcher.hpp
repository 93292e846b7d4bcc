#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace nbtest {

// A message box as the user saw it.
struct SeenBox {
	std::string title;
	std::string text;
	QMessageBox::Icon icon = QMessageBox::NoIcon;
	QMessageBox::StandardButtons buttons;
	bool has_parent = false;
	bool on_ui_thread = false;
};

// Records every message box that the application shows while it lives and
// closes it with its first button, as a user would.
class MessageBoxWatcher : public QObject {
public:
	MessageBoxWatcher();
	const std::vector<SeenBox> &boxes() const { return boxes_; }

private:
	void look();
	QTimer timer_;
	std::vector<SeenBox> boxes_;
	// Held weakly: a later box may be made where a deleted one was.
	std::vector<QPointer<QMessageBox>> handled_;
};

// Runs the application's event loop until `condition` holds (bounded).
bool pump_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

// Runs the event loop until everything posted to the application before this
// call has been handled and no message box is open any more.
bool drain_posted_events(std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace nbtest
