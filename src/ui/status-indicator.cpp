/*
 * Shows a StreamStatusLine as a flat button and runs a stored handler on a click. showStatus
 * rewrites only what differs and keeps the state in marked and streaming, from which updateDot
 * picks a palette colour and paints the icon. Theme and font changes repaint it through
 * changeEvent; show and resize events schedule a layout log line.
 */
#include "ui/status-indicator.hpp"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <util/base.h>

#include "base/module-log.hpp"
#include "base/module-text.hpp"
#include "ui/layout-audit.hpp"

namespace {

QString locale_text(const char *key)
{
	return QString::fromUtf8(module_text(key));
}

} // namespace

StatusIndicator::StatusIndicator(QWidget *parent) : QToolButton(parent)
{
	setObjectName("NimbrelVerticalStatusIndicator");
	setAutoRaise(true);
	setFocusPolicy(Qt::NoFocus);
	setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
	// The status bar gives it what its text asks, never less.
	setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
	connect(this, &QToolButton::clicked, this, [this] {
		if (activate)
			activate();
	});
	showStatus(describe_stream_status(nullptr, 0, 0));
}

void StatusIndicator::setActivateHandler(std::function<void()> handler)
{
	activate = std::move(handler);
}

void StatusIndicator::showStatus(const StreamStatusLine &shown)
{
	const QString label = locale_text("Indicator.Label").arg(shown.brief);
	if (this->text() != label)
		setText(label);
	const QString tip = locale_text("Indicator.Tip").arg(shown.line);
	if (toolTip() != tip)
		setToolTip(tip);
	const bool now_marked = *shown.theme_class != '\0';
	// Compared before the fields and the class property are overwritten below, or no change would
	// be seen.
	const bool changed = marked != now_marked || streaming != shown.streaming ||
			     property("class").toString() != QString::fromUtf8(shown.theme_class);
	marked = now_marked;
	streaming = shown.streaming;
	set_theme_class(this, shown.theme_class);
	// Runs after set_theme_class, since the dot's colour comes from the palette the class leaves.
	// The null icon covers the constructor's call, whose empty class and false flags match the
	// initial state.
	if (changed || icon().isNull())
		updateDot();
}

void StatusIndicator::changeEvent(QEvent *event)
{
	QToolButton::changeEvent(event);
	if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
	    event->type() == QEvent::FontChange)
		updateDot();
}

void StatusIndicator::updateDot()
{
	// A font 15 pixels high gives a dot of 7; one 6 high would give 3 and is raised to 4.
	const int diameter = std::max(4, fontMetrics().height() / 2);
	QColor colour;
	if (marked)
		colour = palette().color(QPalette::Active, foregroundRole());
	else if (streaming)
		colour = palette().color(QPalette::Active, QPalette::Link);
	else
		colour = palette().color(QPalette::Disabled, foregroundRole());

	const qreal ratio = devicePixelRatioF();
	// Sized in device pixels: a diameter of 7 at ratio 2 makes 14, still painted in 7 logical
	// units.
	QPixmap dot(QSize(diameter, diameter) * ratio);
	dot.setDevicePixelRatio(ratio);
	dot.fill(Qt::transparent);
	{
		QPainter painter(&dot);
		painter.setRenderHint(QPainter::Antialiasing);
		painter.setPen(Qt::NoPen);
		painter.setBrush(colour);
		painter.drawEllipse(QRectF(0, 0, diameter, diameter));
	}
	QIcon icon;
	icon.addPixmap(dot, QIcon::Normal);
	icon.addPixmap(dot, QIcon::Active);
	setIconSize(QSize(diameter, diameter));
	setIcon(icon);
}

void StatusIndicator::showEvent(QShowEvent *event)
{
	QToolButton::showEvent(event);
	scheduleLayoutLog();
}

void StatusIndicator::resizeEvent(QResizeEvent *event)
{
	QToolButton::resizeEvent(event);
	scheduleLayoutLog();
}

void StatusIndicator::scheduleLayoutLog()
{
	// Several events before the timer fires yield a single line.
	if (layoutLogPending || !layout_log_requested())
		return;
	layoutLogPending = true;
	QTimer::singleShot(0, this, &StatusIndicator::logLayout);
}

void StatusIndicator::logLayout()
{
	layoutLogPending = false;
	const QWidget *bar = parentWidget();
	const int needs = sizeHint().width();
	const QString whole = width() >= needs ? QString("whole")
					       : QString("cut (needs %1 px, has %2)").arg(needs).arg(width());
	// One arg call fills the places in a single pass, so a percent sign in the button's text is
	// not taken for a marker.
	const QString line =
		QString("%1 \"%2\" at %3 in %4: %5")
			.arg(objectName(), text(), screen_rect(this),
			     bar ? QString::fromUtf8(bar->metaObject()->className()) : QString("no parent"), whole);
	nb_log(LOG_INFO, "Status bar layout: %s", line.toUtf8().constData());
}
