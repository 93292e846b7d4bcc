#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <QWidget>

#include <obs.h>
#include <obs.hpp>

#include "canvas/framing.hpp"

class QTimer;

class VerticalCanvas;

// A host display drawn through one callback for as long as it is held.
// Letting go removes the callback first (once that returns the host runs no
// frame of it any more), then destroys the display.
class PreviewDisplay {
public:
	using DrawCallback = void (*)(void *param, uint32_t cx, uint32_t cy);

	PreviewDisplay() = default;
	~PreviewDisplay() { reset(); }

	PreviewDisplay(const PreviewDisplay &) = delete;
	PreviewDisplay &operator=(const PreviewDisplay &) = delete;

	// False when the host made no display.
	bool create(const gs_init_data *info, uint32_t background, DrawCallback draw, void *param);
	void reset();

	operator obs_display_t *() const { return display_; }

private:
	OBSDisplay display_;
	DrawCallback draw_ = nullptr;
	void *param_ = nullptr;
};

// The live picture of the vertical canvas: the active vertical scene as
// framed. Qt never paints it: the widget's native window carries a host
// display, on which the host's graphics thread calls drawPreview every frame.
// The display exists only while the widget is shown. While the canvas has
// nothing to show (no vertical scene, or one without an OBS scene), the
// display carries a hint of what to do; only this widget draws it, never the
// canvas, so no stream or recording ever has it.
//
// Dragging with the left button pans the active scene's framing (a cover)
// so that the picture follows the pointer, and the wheel zooms it; each
// change is applied at once, and framingChanged follows the end of a drag
// and, once the wheel rests, a run of notches.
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

signals:
	// The user changed the active scene's framing here; it is applied already.
	void framingChanged();

protected:
	void resizeEvent(QResizeEvent *event) override;
	void showEvent(QShowEvent *event) override;
	void hideEvent(QHideEvent *event) override;
	void mousePressEvent(QMouseEvent *event) override;
	void mouseMoveEvent(QMouseEvent *event) override;
	void mouseReleaseEvent(QMouseEvent *event) override;
	void wheelEvent(QWheelEvent *event) override;
	void changeEvent(QEvent *event) override;

private:
	void destroyDisplay();
	// The hint drawn while the canvas has nothing to show: the locale's text
	// in the widget's font and palette, at the widget's size, as a texture
	// of the host's. Made and let go inside the host's graphics context, the
	// only place the frames read it.
	void makeHint();
	void dropHint();
	static void drawHint(VerticalPreviewWidget *widget, uint32_t cx, uint32_t cy);
	// The size of the active scene's OBS source; false without one.
	bool activeSourceSize(uint32_t &width, uint32_t &height) const;

	// A drag in progress: where it began, and the scene and framing it began on.
	bool dragging = false;
	QPointF dragStart;
	std::string dragScene;
	Framing dragFrom;
	// Reports a run of wheel notches once the wheel rests.
	QTimer *wheelRest = nullptr;

	VerticalCanvas *canvas = nullptr;
	// Shared by setCanvas and the graphics thread's frame; held only for a
	// pointer read and a reference count, never while rendering.
	mutable std::mutex canvas_mutex;
	gs_texture_t *hint = nullptr;
	// After what its frames use, so that it goes first.
	PreviewDisplay display;
};
