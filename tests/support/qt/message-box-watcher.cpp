/*
 * Answers message boxes from a repeating timer, so that code waiting inside a box's own event loop
 * can go on without a user. Each tick scans the top-level widgets, records a visible box not met
 * before and then closes it. The free functions run the event loop on the test's side, which gives
 * the timer and queued calls their turn. A QApplication must exist first.
 */
#include "message-box-watcher.hpp"

#include <algorithm>

#include <QApplication>
#include <QAbstractButton>
#include <QEventLoop>
#include <QThread>

namespace nbtest {

namespace {

bool message_box_open()
{
	for (QWidget *widget : QApplication::topLevelWidgets())
		if (qobject_cast<QMessageBox *>(widget) && widget->isVisible())
			return true;
	return false;
}

} // namespace

MessageBoxWatcher::MessageBoxWatcher()
{
	timer_.setInterval(10);
	QObject::connect(&timer_, &QTimer::timeout, this, [this]() { look(); });
	timer_.start();
}

void MessageBoxWatcher::look()
{
	// Pointers to deleted boxes have turned null and are dropped, so the list does not grow with
	// them.
	handled_.erase(std::remove_if(handled_.begin(), handled_.end(),
				      [](const QPointer<QMessageBox> &box) { return box.isNull(); }),
		       handled_.end());
	for (QWidget *widget : QApplication::topLevelWidgets()) {
		auto *box = qobject_cast<QMessageBox *>(widget);
		if (!box || !box->isVisible())
			continue;
		if (std::find_if(handled_.begin(), handled_.end(), [box](const QPointer<QMessageBox> &seen) {
			    return seen.data() == box;
		    }) != handled_.end())
			continue;
		// Marked before the click: a click can run a nested event loop in which the timer calls
		// look() again, and the box must not be recorded twice.
		handled_.emplace_back(box);
		SeenBox seen;
		seen.title = box->windowTitle().toStdString();
		seen.text = box->text().toStdString();
		seen.icon = box->icon();
		seen.buttons = box->standardButtons();
		seen.has_parent = box->parentWidget() != nullptr;
		seen.on_ui_thread = box->thread() == QCoreApplication::instance()->thread() &&
				    QThread::currentThread() == QCoreApplication::instance()->thread();
		boxes_.push_back(seen);
		const auto buttons = box->buttons();
		// A box without buttons has nothing to click and is closed with result 0.
		if (!buttons.isEmpty())
			buttons.first()->click();
		else
			box->done(0);
	}
}

bool pump_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	while (!condition()) {
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
	}
	return true;
}

bool drain_posted_events(std::chrono::milliseconds timeout)
{
	// Shared with the queued call, which may still run after a time-out has ended this function.
	// It queues behind earlier events of the same priority, so a true flag means those were
	// handled.
	auto reached = std::make_shared<bool>(false);
	QMetaObject::invokeMethod(QCoreApplication::instance(), [reached]() { *reached = true; }, Qt::QueuedConnection);
	return pump_until([&]() { return *reached && !message_box_open(); }, timeout);
}

} // namespace nbtest
