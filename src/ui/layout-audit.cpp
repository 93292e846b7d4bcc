/*
 * Compares the widgets below a root with the room their texts ask for, and turns the findings into
 * strings for a log that an environment variable switches on. The scans walk the root's
 * descendants and only read sizes, so they describe the layout as it stands at the call. None of
 * them checks the switch; that is left to the caller.
 */
#include "ui/layout-audit.hpp"

#include <cstdlib>
#include <string>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QWidget>

#include "ui/dock-layout.hpp"

bool layout_log_requested()
{
	// Unset, empty and exactly "0" mean off; any other value, even "false", means on.
	const char *value = std::getenv("NIMBREL_UI_LAYOUT_LOG");
	return value && *value && std::string(value) != "0";
}

namespace {

QString cut(const QString &text, int needs, int has, const char *unit = "px")
{
	return QString("\"%1\" (needs %2 %3, has %4)").arg(text).arg(needs).arg(unit).arg(has);
}

} // namespace

QStringList cut_texts(QWidget *root)
{
	QStringList found;
	QList<QWidget *> widgets = root->findChildren<QWidget *>();
	for (QWidget *w : widgets) {
		// Asks whether the widget would show once root does, so this also works before root itself
		// is on the screen.
		if (!w->isVisibleTo(root))
			continue;
		// Tested before QLabel, so that this kind is judged by its tool tip and not by its size
		// hint.
		if (auto *label = dynamic_cast<ElidedLabel *>(w)) {
			// Cut short without its whole text in reach is cut.
			if (label->elided() && label->toolTip() != label->text())
				found << cut(label->text(), label->fontMetrics().horizontalAdvance(label->text()),
					     label->contentsRect().width());
		} else if (auto *label = qobject_cast<QLabel *>(w)) {
			if (label->text().isEmpty())
				continue;
			if (label->wordWrap()) {
				// A wrapped label is cut in height, not width: 48 needed in a label 32 high reads
				// "needs 48 px high, has 32".
				const int needs = label->heightForWidth(label->width());
				if (needs > label->height())
					found << cut(label->text(), needs, label->height(), "px high");
			} else if (label->width() < label->sizeHint().width()) {
				found << cut(label->text(), label->sizeHint().width(), label->width());
			}
		} else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
			// A button without text, such as one with an icon only, has nothing to cut.
			if (!button->text().isEmpty() && button->width() < button->sizeHint().width())
				found << cut(button->text(), button->sizeHint().width(), button->width());
		} else if (auto *spin = qobject_cast<QAbstractSpinBox *>(w)) {
			if (spin->width() < spin->sizeHint().width())
				found << cut(spin->text(), spin->sizeHint().width(), spin->width());
		} else if (auto *combo = qobject_cast<QComboBox *>(w)) {
			if (combo->width() < combo->sizeHint().width())
				found << cut(combo->currentText(), combo->sizeHint().width(), combo->width());
		} else if (auto *group = qobject_cast<QGroupBox *>(w)) {
			const int needs = group->fontMetrics().horizontalAdvance(group->title());
			if (group->width() < needs)
				found << cut(group->title(), needs, group->width());
		}
	}
	return found;
}

QStringList elided_texts(QWidget *root)
{
	QStringList found;
	for (QWidget *w : root->findChildren<QWidget *>())
		if (auto *label = dynamic_cast<ElidedLabel *>(w); label && w->isVisibleTo(root) && label->elided())
			found << "\"" + label->text() + "\"";
	return found;
}

QString screen_rect(const QWidget *widget)
{
	const QPoint at = widget->mapToGlobal(QPoint(0, 0));
	return QString("%1,%2 %3x%4").arg(at.x()).arg(at.y()).arg(widget->width()).arg(widget->height());
}
