#pragma once

#include <QLabel>
#include <QLayout>
#include <QList>
#include <QWidget>

// One line of text that never asks for more width than it is given: what does
// not fit ends in an ellipsis, and the whole text is the tool tip. Its height
// is one line of its font whatever it says, so that nothing below it moves
// when the text changes. text() is the whole text.
class ElidedLabel : public QLabel {
public:
	explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

	// The whole text; the tool tip follows it.
	void setFullText(const QString &text);
	// Whether the text as laid out ends in an ellipsis.
	bool elided() const;

	QSize sizeHint() const override;
	QSize minimumSizeHint() const override;

protected:
	void paintEvent(QPaintEvent *event) override;
	void changeEvent(QEvent *event) override;

private:
	void fitHeight();
};

// Buttons in a grid of equal cells that re-lays as its width changes: as
// many columns as fit, up to `columns`, each cell as wide as the widest
// button asks (so no button text is ever cut), the rows sharing the width.
// The cell follows the buttons' widest texts, whichever a button shows, so a
// button that changes its text moves nothing.
class ButtonGrid : public QLayout {
public:
	explicit ButtonGrid(int columns, QWidget *parent = nullptr);
	~ButtonGrid() override;

	void addItem(QLayoutItem *item) override;
	int count() const override;
	QLayoutItem *itemAt(int index) const override;
	QLayoutItem *takeAt(int index) override;
	Qt::Orientations expandingDirections() const override;
	bool hasHeightForWidth() const override;
	int heightForWidth(int width) const override;
	QSize sizeHint() const override;
	QSize minimumSize() const override;
	void setGeometry(const QRect &rect) override;

	// The columns in use at `width` (the layout's own, margins included).
	int columnsAt(int width) const;

private:
	QSize cell() const;
	int spacingOr() const;
	int layOut(const QRect &rect, bool apply) const;

	QList<QLayoutItem *> items;
	int most = 1;
};

// The frame the preview sits in: the preview keeps the canvas's 9:16 shape,
// centred, and the frame's own background (the dock's) letterboxes it.
class PreviewFrame : public QWidget {
public:
	explicit PreviewFrame(QWidget *parent = nullptr);

	void setPreview(QWidget *preview);

	QSize sizeHint() const override;
	QSize minimumSizeHint() const override;

protected:
	void resizeEvent(QResizeEvent *event) override;
	bool eventFilter(QObject *watched, QEvent *event) override;

private:
	void place();
	bool placing = false;

	QWidget *preview = nullptr;
};
