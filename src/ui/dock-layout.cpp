/*
 * Keeps a dock's text, buttons and preview usable at whatever width they are given. The label
 * keeps its whole text and shortens only what it paints. The button layout works out one cell size
 * from its items, and a single routine then either measures the height or places the items, so
 * both agree. The frame fits one preview widget into its own size and watches that widget's
 * events, putting it back if something else moves it. Column counts and the preview rectangle come
 * from preview-geometry.hpp.
 */
#include "ui/dock-layout.hpp"

#include <algorithm>

#include <QAbstractButton>
#include <QEvent>
#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOption>

#include "ui/preview-geometry.hpp"

// ---- ElidedLabel --------------------------------------------------------

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
	// Ignored lets a layout make the label narrower than its hint; the vertical Fixed goes with
	// the height set by fitHeight().
	setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
	setTextFormat(Qt::PlainText);
	setFullText(text);
	fitHeight();
}

void ElidedLabel::setFullText(const QString &text)
{
	// The same text again costs no new layout or repaint.
	if (text == this->text())
		return;
	setText(text);
	setToolTip(text);
}

// Measures against the contents width that paintEvent() elides to, so the answer follows the
// current size.
bool ElidedLabel::elided() const
{
	return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QSize ElidedLabel::sizeHint() const
{
	const QMargins m = contentsMargins();
	return QSize(fontMetrics().horizontalAdvance(text()) + m.left() + m.right(),
		     fontMetrics().height() + m.top() + m.bottom());
}

// Zero width, so a long text never sets the least width of what holds the label.
QSize ElidedLabel::minimumSizeHint() const
{
	const QMargins m = contentsMargins();
	return QSize(0, fontMetrics().height() + m.top() + m.bottom());
}

// Replaces QLabel's painting altogether: the ellipsis is worked out at each paint from the current
// width, while text() stays whole.
void ElidedLabel::paintEvent(QPaintEvent *)
{
	QPainter painter(this);
	const QRect area = contentsRect();
	const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
	style()->drawItemText(&painter, area, static_cast<int>(alignment()) | Qt::TextSingleLine, palette(),
			      isEnabled(), shown, foregroundRole());
}

void ElidedLabel::changeEvent(QEvent *event)
{
	QLabel::changeEvent(event);
	if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
		fitHeight();
}

// Margins count too, so this runs again when the font or style changes. The comparison avoids a
// needless layout pass.
void ElidedLabel::fitHeight()
{
	const QMargins m = contentsMargins();
	const int line = fontMetrics().height() + m.top() + m.bottom();
	if (minimumHeight() != line || maximumHeight() != line)
		setFixedHeight(line);
}

// ---- ButtonGrid ---------------------------------------------------------

ButtonGrid::ButtonGrid(int columns, QWidget *parent) : QLayout(parent), most(std::max(columns, 1))
{
	setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items, not the widgets they wrap, which belong to their parent widget.
// takeAt() returns null once the list is empty, and that ends the loop.
ButtonGrid::~ButtonGrid()
{
	while (QLayoutItem *item = takeAt(0))
		delete item;
}

void ButtonGrid::addItem(QLayoutItem *item)
{
	items.append(item);
}

int ButtonGrid::count() const
{
	return static_cast<int>(items.size());
}

QLayoutItem *ButtonGrid::itemAt(int index) const
{
	return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

// The item leaves the list and the caller then owns it.
QLayoutItem *ButtonGrid::takeAt(int index)
{
	return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

Qt::Orientations ButtonGrid::expandingDirections() const
{
	return Qt::Horizontal;
}

bool ButtonGrid::hasHeightForWidth() const
{
	return true;
}

int ButtonGrid::spacingOr() const
{
	const int own = spacing();
	if (own >= 0)
		return own;
	const QWidget *owner = parentWidget();
	return owner ? owner->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, owner) : 4;
}

// Width and height are maximized separately, so the cell may match no single button. Without items
// it is 0 x 0.
QSize ButtonGrid::cell() const
{
	QSize widest(0, 0);
	for (QLayoutItem *item : items) {
		QSize hint = item->sizeHint();
		// A button that shows one of two texts is as wide as the wider.
		if (auto *button = qobject_cast<QAbstractButton *>(item->widget())) {
			const QString other = button->property("nimbrelOtherText").toString();
			if (!other.isEmpty()) {
				// The hint already covers the current text and the style's padding, so only the
				// difference is added: hint 60, texts 30 and 50 wide, gives 80.
				const int more = button->fontMetrics().horizontalAdvance(other) -
						 button->fontMetrics().horizontalAdvance(button->text());
				if (more > 0)
					hint.rwidth() += more;
			}
		}
		widest = widest.expandedTo(hint);
	}
	return widest;
}

int ButtonGrid::columnsAt(int width) const
{
	const QMargins m = contentsMargins();
	return fitting_columns(width - m.left() - m.right(), cell().width(), spacingOr(), std::min(most, count()));
}

// With apply false nothing moves and only the height is returned; the height of rect is not read
// in either case.
int ButtonGrid::layOut(const QRect &rect, bool apply) const
{
	const QMargins m = contentsMargins();
	const QRect area = rect.marginsRemoved(m);
	const int n = count();
	// An empty grid takes no height, not even its margins.
	if (n == 0)
		return 0;
	const QSize c = cell();
	const int gap = spacingOr();
	const int columns = fitting_columns(area.width(), c.width(), gap, std::min(most, n));
	// Rounds up: 5 items in 2 columns need (5 + 1) / 2 = 3 rows.
	const int rows = (n + columns - 1) / columns;
	if (apply) {
		// The row's width shared by its cells; never less than a cell.
		const int width = std::max((area.width() - gap * (columns - 1)) / columns, c.width());
		// Fills row by row: with 3 columns, item 4 goes to row 1, column 1.
		for (int i = 0; i < n; i++) {
			const int row = i / columns;
			const int column = i % columns;
			items.at(i)->setGeometry(QRect(area.x() + column * (width + gap),
						       area.y() + row * (c.height() + gap), width, c.height()));
		}
	}
	return m.top() + m.bottom() + rows * c.height() + (rows - 1) * gap;
}

int ButtonGrid::heightForWidth(int width) const
{
	return layOut(QRect(0, 0, width, 0), false);
}

// Asks for the full number of columns, or fewer when there are fewer items.
QSize ButtonGrid::sizeHint() const
{
	const QMargins m = contentsMargins();
	const int columns = std::min(most, std::max(count(), 1));
	const int width = columns * cell().width() + (columns - 1) * spacingOr() + m.left() + m.right();
	return QSize(width, heightForWidth(width));
}

// One cell wide, with the height the grid needs at that width.
QSize ButtonGrid::minimumSize() const
{
	const QMargins m = contentsMargins();
	const int width = cell().width() + m.left() + m.right();
	return QSize(width, heightForWidth(width));
}

void ButtonGrid::setGeometry(const QRect &rect)
{
	QLayout::setGeometry(rect);
	layOut(rect, true);
}

// ---- PreviewFrame -------------------------------------------------------

PreviewFrame::PreviewFrame(QWidget *parent) : QWidget(parent)
{
	setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The widget must not be null and has to be a child of this frame, since place() positions it in
// the frame's coordinates and nothing here reparents it.
void PreviewFrame::setPreview(QWidget *widget)
{
	preview = widget;
	preview->installEventFilter(this);
	place();
}

bool PreviewFrame::eventFilter(QObject *watched, QEvent *event)
{
	// Whatever else moves or resizes the preview (its own width rule, the
	// window system reporting a size it was asked for earlier), it goes
	// back to where it fits once that event is handled.
	if (watched == preview && !placing && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
		// Comparing first means a preview already in place queues nothing, so corrections come to
		// an end.
		const PreviewRect r = fit_preview(width(), height());
		if (preview->geometry() != QRect(r.x, r.y, r.width, r.height))
			QMetaObject::invokeMethod(this, [this] { place(); }, Qt::QueuedConnection);
	}
	// The base filter returns false, so the preview still receives the event.
	return QWidget::eventFilter(watched, event);
}

QSize PreviewFrame::sizeHint() const
{
	// Nine by sixteen lines of the font: a picture worth looking at.
	const int line = fontMetrics().height();
	return QSize(line * 9, line * 16);
}

QSize PreviewFrame::minimumSizeHint() const
{
	// Any size: the preview shrinks with the frame, keeping its shape.
	return QSize(0, 0);
}

void PreviewFrame::resizeEvent(QResizeEvent *event)
{
	QWidget::resizeEvent(event);
	place();
}

void PreviewFrame::place()
{
	// A resize can arrive before setPreview().
	if (!preview)
		return;
	const PreviewRect r = fit_preview(width(), height());
	// The preview's own width rule must not hold it at an earlier size.
	placing = true;
	preview->setMaximumWidth(QWIDGETSIZE_MAX);
	// May send Resize and Move to the filter before it returns, so the flag stays set until then.
	preview->setGeometry(r.x, r.y, r.width, r.height);
	placing = false;
}
