#include "control/websocket-vendor.hpp"

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <obs.hpp>
#include <obs-websocket-api.h>

#include "control/control-logic.hpp"
#include "control/request-data.hpp"
#include "base/module-log.hpp"

namespace websocket_vendor {
namespace {

// How long a request waits for the UI thread before it gives up.
constexpr auto ui_wait = std::chrono::seconds(10);

// One request waiting for its answer from the UI thread.
struct PendingReply {
	std::mutex mutex;
	std::condition_variable cv;
	bool done = false;
	std::string reply;

	void finish(std::string text)
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (done)
			return;
		reply = std::move(text);
		done = true;
		cv.notify_all();
	}
};

// Held by the queued task: when the task is dropped unrun (the context went
// away), the waiting request is answered anyway.
struct ReplyGuard {
	std::shared_ptr<PendingReply> pending;
	~ReplyGuard()
	{
		if (pending)
			pending->finish(error_reply("The vertical canvas is shutting down"));
	}
};

// The vendor's state. It lives as long as the module's code: obs-websocket
// keeps our callbacks until it unloads.
struct Gate {
	std::mutex mutex;
	std::condition_variable idle;
	QObject *context = nullptr; // null while closed
	RequestHandler handler;     // UI thread only
	int in_flight = 0;
	obs_websocket_vendor vendor = nullptr;
	// The names registered: obs-websocket hands each request its name's
	// text back, so they stay unchanged while registered.
	std::vector<std::string> names;
	bool requests_registered = false;
} gate;

bool on_ui_thread()
{
	QCoreApplication *app = QCoreApplication::instance();
	return app && QThread::currentThread() == app->thread();
}

// The handler on the UI thread, holding no lock of ours.
std::string dispatch(const std::string &request, const std::string &json)
{
	RequestHandler handler = gate.handler;
	if (!handler)
		return error_reply("The vertical canvas is shutting down");
	OBSDataAutoRelease data = obs_data_create_from_json(json.c_str());
	if (!data) {
		nb_log(LOG_WARNING, "obs-websocket request %s refused: its data could not be read", request.c_str());
		return error_reply("The request data could not be read");
	}
	return handler(request, data);
}

std::string answer(const char *request, obs_data_t *request_data)
{
	// The host writes the data as text (null past its own nesting limit);
	// it is checked whole before any handler reads a value of it.
	const char *text = request_data ? obs_data_get_json(request_data) : "{}";
	const std::string problem = request_data_problem(text);
	if (!problem.empty()) {
		nb_log(LOG_WARNING, "obs-websocket request %s refused: %s", request, problem.c_str());
		return error_reply(problem);
	}
	const std::string json = text;
	if (on_ui_thread()) {
		if (!is_open())
			return error_reply("The vertical canvas is shutting down");
		return dispatch(request, json);
	}

	auto pending = std::make_shared<PendingReply>();
	{
		std::lock_guard<std::mutex> lock(gate.mutex);
		if (!gate.context)
			return error_reply("The vertical canvas is shutting down");
		gate.in_flight++;
		auto guard = std::make_shared<ReplyGuard>();
		guard->pending = pending;
		const std::string name = request;
		QMetaObject::invokeMethod(
			gate.context, [guard, name, json]() { guard->pending->finish(dispatch(name, json)); },
			Qt::QueuedConnection);
	}

	std::string reply;
	{
		std::unique_lock<std::mutex> lock(pending->mutex);
		if (pending->cv.wait_for(lock, ui_wait, [&]() { return pending->done; }))
			reply = pending->reply;
		else
			reply = error_reply("The vertical canvas did not answer in time");
	}
	{
		std::lock_guard<std::mutex> lock(gate.mutex);
		gate.in_flight--;
		gate.idle.notify_all();
	}
	return reply;
}

// obs-websocket's request thread.
void on_request(obs_data_t *request_data, obs_data_t *response_data, void *priv_data)
{
	const auto *request = static_cast<const char *>(priv_data);
	const std::string reply = answer(request, request_data);
	OBSDataAutoRelease parsed = obs_data_create_from_json(reply.c_str());
	if (!parsed)
		parsed = obs_data_create_from_json(error_reply("The reply could not be made").c_str());
	// obs-websocket reports every vendor request as a success: "ok" says
	// in one field whether ours was, beside the "error" of one that was not.
	obs_data_set_bool(parsed, "ok", !obs_data_has_user_value(parsed, "error"));
	if (response_data)
		obs_data_apply(response_data, parsed);
}

} // namespace

void open(QObject *context, std::vector<std::string> names, RequestHandler handler)
{
	if (gate.context)
		return;
	if (!gate.vendor) {
		gate.vendor = obs_websocket_register_vendor(vendor_name);
		if (!gate.vendor) {
			nb_log(LOG_INFO, "obs-websocket not found — no vendor requests or events");
			return;
		}
	}
	{
		std::lock_guard<std::mutex> lock(gate.mutex);
		gate.context = context;
		gate.handler = std::move(handler);
	}
	if (!gate.requests_registered) {
		gate.names = std::move(names);
		size_t registered = 0;
		for (const std::string &name : gate.names)
			if (obs_websocket_vendor_register_request(gate.vendor, name.c_str(), on_request,
								  const_cast<char *>(name.c_str())))
				registered++;
			else
				nb_log(LOG_WARNING, "obs-websocket request %s could not be registered", name.c_str());
		gate.requests_registered = true;
		nb_log(LOG_INFO, "obs-websocket vendor %s registered with %zu requests", vendor_name, registered);
	}
}

void close()
{
	QObject *context = nullptr;
	{
		std::lock_guard<std::mutex> lock(gate.mutex);
		context = gate.context;
		gate.context = nullptr;
	}
	if (!context && !gate.requests_registered)
		return;
	if (gate.requests_registered) {
		for (const std::string &name : gate.names)
			obs_websocket_vendor_unregister_request(gate.vendor, name.c_str());
		gate.requests_registered = false;
		nb_log(LOG_INFO, "obs-websocket vendor %s requests unregistered", vendor_name);
	}
	// Queued requests are answered by their guards once the context's
	// events are dropped (the owner deletes it right after); a request that
	// is still waiting for the UI thread gets its error reply at the latest
	// then. Those already answered only copy their reply.
	if (context)
		QCoreApplication::removePostedEvents(context);
	std::unique_lock<std::mutex> lock(gate.mutex);
	gate.idle.wait_for(lock, std::chrono::seconds(2), []() { return gate.in_flight == 0; });
	gate.handler = nullptr;
}

bool is_open()
{
	std::lock_guard<std::mutex> lock(gate.mutex);
	return gate.context != nullptr;
}

void emit_event(const char *event_name, obs_data_t *data)
{
	if (!gate.vendor || !is_open())
		return;
	obs_websocket_vendor_emit_event(gate.vendor, event_name, data);
}

} // namespace websocket_vendor
