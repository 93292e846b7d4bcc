#pragma once

#include <cstdint>
#include <mutex>

#include <QWidget>

#include <obs.h>

class VerticalCanvas;

// The live picture of the vertical canvas. Qt never paints it: the widget's
// native window carries a host display, on which the host's graphics thread
// calls drawPreview every frame. The display exists only while the widget is
// shown.
class VerticalPreviewWidget : public QWidget {
	Q_OBJECT

public:
	VerticalPreviewWidget(VerticalCanvas *canvas, QWidget *parent = nullptr);
	~VerticalPreviewWidget() override;

	// Once this returns, no frame uses the previous canvas any more.
	void setCanvas(VerticalCanvas *canvas);
	VerticalCanvas *drawnCanvas() const;

	QSize minimumSizeHint() const override;
	QPaintEngine *paintEngine() const override;

	static void drawPreview(void *param, uint32_t cx, uint32_t cy);

protected:
	void resizeEvent(QResizeEvent *event) override;
	void showEvent(QShowEvent *event) override;
	void hideEvent(QHideEvent *event) override;

private:
	void destroyDisplay();

	VerticalCanvas *canvas = nullptr;
	obs_display_t *display = nullptr;
	// Shared by setCanvas and the graphics thread's frame; held only for a
	// pointer read and a reference count, never while rendering.
	mutable std::mutex canvas_mutex;
};
