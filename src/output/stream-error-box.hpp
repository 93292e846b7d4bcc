#pragma once

#include <functional>
#include <string>

// Whether a host "stop" code is one that the user is told about.
bool is_stream_error_code(long long code);

// The box text for an output's last error (null or empty: the locale's fixed
// ErrorBox.Fallback). Safe from any thread.
std::string stream_error_text(const char *last_error);

// Queues the critical box (titled ErrorBox.Title) on the application's UI
// thread and returns at once; safe from any thread. Does nothing without an
// application object or once the boxes were stopped. While a box with the
// same title is open, the new text replaces its text: boxes never pile up.
void post_stream_error_box(const std::string &text);
// The same for a critical box with a title of its own.
void post_error_box(const std::string &title, const std::string &text);
// The same for an information box with a title of its own.
void post_information_box(const std::string &title, const std::string &text);

// Queues `task` for the UI thread's event loop, from any thread. It is
// dropped, never run, once the boxes were stopped (the host is exiting or the
// module is being unloaded).
void post_to_ui_thread(std::function<void()> task);

// The host is exiting or the module is unloading (UI thread): from now on no
// box opens and no task runs; what is queued is dropped and a box that is open
// is closed. Everything queued belongs to one object of ours that is destroyed
// here, so that nothing queued outlives the module's code.
void stop_message_boxes();
// Boxes may open again (the module was loaded).
void allow_message_boxes();
bool message_boxes_stopped();
