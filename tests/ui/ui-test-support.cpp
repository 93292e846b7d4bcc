/*
 * Drives Qt dialogs from test code while the event loop keeps running. A test arms when_modal()
 * first and then calls the code that opens the dialog; that call blocks in exec(), whose loop
 * fires the timer that finds the dialog and acts on it. The matchers supply the predicate, the
 * click and lookup helpers serve the action, and the shared flag tells the test afterwards whether
 * the action was reached.
 */
#include "ui-test-support.hpp"

#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>

#include <cstdio>

#include "process.hpp"

namespace uitest {

bool pump_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
	return nbtest::wait_until(
		[&] {
			// Events come before the check, so the condition sees the effect of timers and queued
			// calls that were due.
			QApplication::processEvents(QEventLoop::AllEvents, 10);
			return condition();
		},
		timeout);
}

void pump()
{
	QApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::shared_ptr<bool> when_modal(const std::function<bool(QWidget *)> &match, const std::function<void(QWidget *)> &act,
				 std::chrono::milliseconds timeout)
{
	auto done = std::make_shared<bool>(false);
	auto *timer = new QTimer(qApp);
	auto started = std::chrono::steady_clock::now();
	timer->setInterval(10);
	QObject::connect(timer, &QTimer::timeout, [=] {
		QWidget *modal = QApplication::activeModalWidget();
		if (modal && match(modal)) {
			// Stopped before act runs, because act may start a nested event loop in which a
			// ticking timer would match again.
			timer->stop();
			timer->deleteLater();
			*done = true;
			act(modal);
			return;
		}
		// Reached when nothing matched on this tick, so a dialog that turns up late but matches is
		// still answered.
		if (std::chrono::steady_clock::now() - started > timeout) {
			// One dialog per tick: a rejected dialog leaves the modal stack
			// only once its exec() has returned.
			if (auto *dialog = qobject_cast<QDialog *>(modal)) {
				fprintf(stderr, "when_modal: giving up, rejecting \"%s\"\n",
					qPrintable(dialog->windowTitle()));
				dialog->reject();
				return;
			}
			timer->stop();
			timer->deleteLater();
		}
	});
	timer->start();
	return done;
}

std::function<bool(QWidget *)> message_box_titled(const QString &title)
{
	return [title](QWidget *widget) {
		return qobject_cast<QMessageBox *>(widget) && widget->windowTitle() == title;
	};
}

std::function<bool(QWidget *)> window_titled(const QString &title)
{
	return [title](QWidget *widget) {
		return widget->windowTitle() == title;
	};
}

void click_standard_button(QWidget *dialog, QDialogButtonBox::StandardButton button)
{
	// Both StandardButton enums share their values, so the cast names the same button.
	if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
		if (QAbstractButton *b = box->button(static_cast<QMessageBox::StandardButton>(button)))
			b->click();
		return;
	}
	for (auto *buttons : dialog->findChildren<QDialogButtonBox *>()) {
		if (QAbstractButton *b = buttons->button(button)) {
			b->click();
			return;
		}
	}
}

void double_click(QWidget *widget, const QPoint &at)
{
	const QPointF local(at);
	const QPointF global(widget->mapToGlobal(at));
	const QEvent::Type sequence[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
					 QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease};
	// Turns null if a handler deletes the widget, which ends the sequence early.
	QPointer<QWidget> guarded(widget);
	for (QEvent::Type type : sequence) {
		if (!guarded)
			return;
		const bool down = type != QEvent::MouseButtonRelease;
		// The held buttons exclude the left one on a release, as Qt reports it.
		QMouseEvent event(type, local, global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
				  Qt::NoModifier);
		QApplication::sendEvent(widget, &event);
	}
}

QWidget *form_field(QWidget *root, const QString &label)
{
	for (auto *form : root->findChildren<QFormLayout *>()) {
		for (int row = 0; row < form->rowCount(); row++) {
			// Null for a row without a label, such as a spanning one.
			QLayoutItem *labelItem = form->itemAt(row, QFormLayout::LabelRole);
			auto *labelWidget = labelItem ? qobject_cast<QLabel *>(labelItem->widget()) : nullptr;
			if (!labelWidget || labelWidget->text() != label)
				continue;
			QLayoutItem *field = form->itemAt(row, QFormLayout::FieldRole);
			if (!field)
				return nullptr;
			if (field->widget())
				return field->widget();
			if (field->layout() && field->layout()->count() > 0)
				return field->layout()->itemAt(0)->widget();
		}
	}
	return nullptr;
}

} // namespace uitest
