#include "output/stream-error-box.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>

#include <obs.h>

#include "base/module-log.hpp"
#include "base/module-text.hpp"

namespace {

// `queue_owner` is the context object of every queued call: destroying it
// drops the calls still queued, so nothing queued runs (or is destroyed)
// after the module let go of it. It lives on the application's thread.
// Guarded by `queue_mutex`, which is only ever held around the posting
// itself, never across a call into the host or the network.
std::mutex queue_mutex;
bool stopped = false;
QObject *queue_owner = nullptr;
// The calls posted and not yet run, oldest first; guarded by queue_mutex.
// The UI thread takes each one out under the lock, so that a call and what
// it holds pass from the posting thread through this lock, one of ours,
// and not only through the inside of Qt's event queue (which, not built
// with ThreadSanitizer, orders nothing it can see).
std::deque<std::function<void()>> pending_calls;

// On the UI thread, once for every call posted.
void run_next_call()
{
	std::function<void()> call;
	{
		std::lock_guard<std::mutex> lock(queue_mutex);
		if (pending_calls.empty())
			return;
		call = std::move(pending_calls.front());
		pending_calls.pop_front();
	}
	call();
}

// The boxes that are open; UI thread only.
std::vector<QPointer<QMessageBox>> &open_boxes()
{
	static std::vector<QPointer<QMessageBox>> boxes;
	return boxes;
}

// With queue_mutex held.
QObject *queue_owner_locked(QCoreApplication *app)
{
	if (!queue_owner) {
		queue_owner = new QObject();
		if (queue_owner->thread() != app->thread())
			queue_owner->moveToThread(app->thread());
	}
	return queue_owner;
}

// On the UI thread, from the queue.
void show_box(QMessageBox::Icon icon, const QString &title, const QString &text)
{
	if (message_boxes_stopped())
		return;
	auto &boxes = open_boxes();
	boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
				   [](const QPointer<QMessageBox> &box) { return box.isNull() || !box->isVisible(); }),
		    boxes.end());
	for (const QPointer<QMessageBox> &box : boxes) {
		if (box->windowTitle() == title) {
			box->setText(text);
			box->raise();
			return;
		}
	}

	// Modal for the user, but not a nested event loop of ours: the host may
	// go on with whatever it does (its shutdown included) while the box is up.
	nb_log(LOG_INFO, "Message box shown: %s", title.toUtf8().constData());
	auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok);
	box->setAttribute(Qt::WA_DeleteOnClose);
	box->setWindowModality(Qt::ApplicationModal);
	boxes.emplace_back(box);
	box->show();
}

// From any thread. `what` names a box for the line that says it was not
// shown; tasks go silently.
void post_call(std::function<void()> call, const char *what, const std::string &text)
{
	enum { posted, shutting_down, no_application } outcome = posted;
	{
		std::lock_guard<std::mutex> lock(queue_mutex);
		QCoreApplication *app = QCoreApplication::instance();
		if (stopped)
			outcome = shutting_down;
		else if (!app)
			outcome = no_application;
		else {
			// The queued functor holds nothing: the call waits in
			// pending_calls.
			pending_calls.push_back(std::move(call));
			if (!QMetaObject::invokeMethod(
				    queue_owner_locked(app), [] { run_next_call(); }, Qt::QueuedConnection))
				pending_calls.pop_back();
		}
	}
	if (!what)
		return;
	if (outcome == shutting_down)
		nb_log(LOG_INFO, "%s not shown (OBS is shutting down): %s", what, text.c_str());
	else if (outcome == no_application)
		nb_log(LOG_WARNING, "%s not shown (no application): %s", what, text.c_str());
}

void post_box(QMessageBox::Icon icon, const char *what, const std::string &title, const std::string &text)
{
	const QString q_title = QString::fromUtf8(title.c_str());
	const QString q_text = QString::fromUtf8(text.c_str());
	post_call([icon, q_title, q_text]() { show_box(icon, q_title, q_text); }, what, text);
}

} // namespace

bool is_stream_error_code(long long code)
{
	// Every failure the output reports, by its cause (a bad URL, a refused or
	// silent server, a rejected stream, ...). A lost connection begins the
	// host's reconnect loop with DISCONNECTED; a run that ends with it has
	// lost its connection for good.
	switch (code) {
	case OBS_OUTPUT_DISCONNECTED:
	case OBS_OUTPUT_BAD_PATH:
	case OBS_OUTPUT_CONNECT_FAILED:
	case OBS_OUTPUT_INVALID_STREAM:
	case OBS_OUTPUT_ERROR:
	case OBS_OUTPUT_ENCODE_ERROR:
		return true;
	default:
		return false;
	}
}

std::string stream_error_text(const char *last_error)
{
	if (last_error && *last_error)
		return last_error;
	return module_text("ErrorBox.Fallback");
}

void post_stream_error_box(const std::string &text)
{
	post_box(QMessageBox::Critical, "Stream error", module_text("ErrorBox.Title"), text);
}

void post_error_box(const std::string &title, const std::string &text)
{
	post_box(QMessageBox::Critical, "Error box", title, text);
}

void post_information_box(const std::string &title, const std::string &text)
{
	post_box(QMessageBox::Information, "Message", title, text);
}

void post_to_ui_thread(std::function<void()> task)
{
	post_call(
		[task = std::move(task)]() {
			if (!message_boxes_stopped())
				task();
		},
		nullptr, std::string());
}

void stop_message_boxes()
{
	QObject *owner = nullptr;
	std::deque<std::function<void()>> dropped;
	{
		std::lock_guard<std::mutex> lock(queue_mutex);
		stopped = true;
		owner = queue_owner;
		queue_owner = nullptr;
		dropped.swap(pending_calls);
	}
	// Drops the calls still queued (their closures are destroyed now, while
	// the module's code is still there, and outside the lock).
	delete owner;
	dropped.clear();

	std::vector<QPointer<QMessageBox>> boxes;
	boxes.swap(open_boxes());
	// Widgets go only while the application they belong to exists.
	if (!QCoreApplication::instance())
		return;
	for (const QPointer<QMessageBox> &box : boxes)
		delete box.data();
}

void allow_message_boxes()
{
	std::lock_guard<std::mutex> lock(queue_mutex);
	stopped = false;
	if (QCoreApplication *app = QCoreApplication::instance())
		queue_owner_locked(app);
}

bool message_boxes_stopped()
{
	std::lock_guard<std::mutex> lock(queue_mutex);
	return stopped;
}
