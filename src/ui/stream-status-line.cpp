/*
 * Turns a stream status into display texts, a theme class and flags, and puts such a class on a
 * widget. Nothing is kept between calls: the clock and rate come from the caller. set_theme_class
 * returns early when the class is unchanged, so repeated calls do not polish the widget again.
 */
#include "ui/stream-status-line.hpp"

#include <QStyle>
#include <QVariant>
#include <QWidget>

#include "base/module-text.hpp"

namespace {

QString text(const char *key)
{
	return QString::fromUtf8(module_text(key));
}

} // namespace

StreamStatusLine describe_stream_status(const StreamStatus *status, uint64_t now_ns, uint64_t kbps)
{
	StreamStatusLine out;
	if (!status) {
		out.line = text("Status.NoOutput");
		out.brief = text("Status.Brief.Off");
		out.logged = out.line;
		return out;
	}
	const StreamStatus &s = *status;
	out.has_output = true;
	out.phase = s.phase;
	switch (s.phase) {
	case StreamPhase::stopped:
		out.line = text("Status.Stopped");
		out.brief = text("Status.Brief.Off");
		out.logged = out.line;
		break;
	case StreamPhase::failed:
		out.line = QString::fromStdString(s.error);
		out.brief = text("Status.Brief.Failed");
		out.logged = "Failed";
		out.theme_class = "text-danger";
		break;
	case StreamPhase::connecting:
		out.line = text("Status.Connecting");
		out.brief = out.line;
		out.logged = out.line;
		out.streaming = true;
		break;
	case StreamPhase::live: {
		// An unset start, or one not yet passed, counts as 0, as the unsigned difference would
		// wrap; 5 s to 12.9 s gives 7.
		const uint64_t seconds = s.started_ns && now_ns > s.started_ns ? (now_ns - s.started_ns) / 1000000000ULL
									       : 0;
		out.line = text("Status.Live")
				   .arg(kbps)
				   .arg(s.dropped_frames)
				   .arg(QString::fromStdString(format_duration(seconds)));
		out.brief = text("Status.Brief.Live").arg(kbps);
		// Leaves out the rate and duration, so a caller comparing this text sees only the step
		// between no bytes and some.
		out.logged = kbps > 0 ? QString("Live (sending)") : QString("Live");
		out.theme_class = "text-success";
		break;
	}
	case StreamPhase::reconnecting:
		out.line =
			text("Status.Reconnecting").arg(s.reconnect_attempt).arg(seconds_until(now_ns, s.next_retry_ns));
		out.brief = text("Status.Brief.Reconnecting");
		out.logged = QString("Reconnecting (attempt %1)").arg(s.reconnect_attempt);
		out.theme_class = "text-warning";
		break;
	}
	return out;
}

void set_theme_class(QWidget *widget, const char *theme_class)
{
	const QString wanted = QString::fromUtf8(theme_class);
	if (widget->property("class").toString() == wanted)
		return;
	// An invalid variant removes the property, so a cleared widget reads as empty above, like one
	// never given a class.
	widget->setProperty("class", wanted.isEmpty() ? QVariant() : QVariant(wanted));
	widget->style()->unpolish(widget);
	widget->style()->polish(widget);
	widget->update();
}
