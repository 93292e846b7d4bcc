#include "output/stream-error-box.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>

#include <obs.h>

#include "plugin/module-log.hpp"

bool is_stream_error_code(long long code)
{
	// Every failure the output reports, by its cause (a bad URL, a refused or
	// silent server, a rejected stream, ...). DISCONNECTED is the host's own
	// reconnect, which the vertical output never asks for.
	switch (code) {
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
	return stream_error_fallback_text;
}

void post_stream_error_box(const std::string &text)
{
	QCoreApplication *app = QCoreApplication::instance();
	if (!app) {
		nb_log(LOG_WARNING, "Stream error not shown (no application): %s", text.c_str());
		return;
	}
	const QString message = QString::fromUtf8(text.c_str());
	QMetaObject::invokeMethod(
		app,
		[message]() {
			QMessageBox::critical(nullptr, QString::fromUtf8(stream_error_title), message, QMessageBox::Ok,
					      QMessageBox::NoButton);
		},
		Qt::QueuedConnection);
}
