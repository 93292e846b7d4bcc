#pragma once

#include <functional>
#include <string>
#include <vector>

#include <obs-data.h>

class QObject;

// The module's obs-websocket vendor, "nimbrel-vertical". obs-websocket calls
// the requests on its own threads; each is answered on the UI thread by
// `handler` (request name, request data → reply JSON) and the caller waits
// for it, bounded. Events go out from the UI thread.
namespace websocket_vendor {

using RequestHandler = std::function<std::string(const std::string &request, obs_data_t *data)>;

inline constexpr const char *vendor_name = "nimbrel-vertical";

// From obs_module_post_load, on the UI thread: registers the vendor and its
// requests when obs-websocket is there (one info line when it is not).
// `context` lives on the UI thread; requests are queued to it. `names` are
// the requests registered (kept until close).
void open(QObject *context, std::vector<std::string> names, RequestHandler handler);
// Unregisters the requests, drops queued ones (their callers get an error
// reply) and waits for callers still inside. Call while obs-websocket is
// still loaded (the frontend's exit event), and again at unload (then a
// no-op).
void close();
bool is_open();

// Emits a vendor event (UI thread); nothing when closed.
void emit_event(const char *event_name, obs_data_t *data);

} // namespace websocket_vendor
