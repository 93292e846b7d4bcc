#pragma once

#include <cstdint>
#include <mutex>

#include <QWidget>

#include <obs.h>
#include <obs.hpp>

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
	// Shared by setCanvas and the graphics thread's frame; held only for a
	// pointer read and a reference count, never while rendering.
	mutable std::mutex canvas_mutex;
	// After what its frames use, so that it goes first.
	PreviewDisplay display;
};
