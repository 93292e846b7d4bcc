#pragma once

#include <functional>

#include <QToolButton>

#include "ui/stream-status-line.hpp"

// The vertical stream in the host window's status bar: a dot in the theme's
// colour for the state and "Vertical: <state>", the dock's whole status line
// in its tool tip. It repeats what the dock's status line shows (handed to
// showStatus on the dock's own ticks) and asks nothing of the runtime; a
// click runs the handler given (the owner shows the dock).
class StatusIndicator : public QToolButton {
	Q_OBJECT

public:
	explicit StatusIndicator(QWidget *parent = nullptr);

	// Null: a click does nothing.
	void setActivateHandler(std::function<void()> handler);

	// What the dock's status line says now.
	void showStatus(const StreamStatusLine &shown);

protected:
	void changeEvent(QEvent *event) override;
	void showEvent(QShowEvent *event) override;
	void resizeEvent(QResizeEvent *event) override;

private:
	// The dot, in the colour of the text's class (the theme's), the link
	// colour while connecting, the disabled text's while off; as tall as
	// half a line of the font.
	void updateDot();
	// On request (layout_log_requested): where it is, in what, and whether
	// its text is whole, in the log once a resize is handled.
	void scheduleLayoutLog();
	void logLayout();
	bool layoutLogPending = false;

	std::function<void()> activate;
	bool marked = false;
	bool streaming = false;
};
