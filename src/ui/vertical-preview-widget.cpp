/*
 * Shows the vertical canvas live in a Qt widget and lets the user pan and zoom its framing.
 * Showing the widget creates a host display on its native window, and hiding it destroys that
 * display. Qt events arrive on the UI thread while drawPreview runs on the host's graphics thread.
 * The two share the canvas pointer, guarded by canvas_mutex, and the hint texture, guarded by the
 * graphics context. Mouse and wheel handlers write a new Framing into the canvas, and the next
 * frames pick it up from there.
 */
#include "ui/vertical-preview-widget.hpp"

#include <algorithm>
#include <cstdlib>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QWindow>

#if defined(__linux__) || defined(__FreeBSD__)
#include <xcb/xcb.h>
#endif

#include <graphics/graphics.h>
#include <graphics/vec4.h>
#include <obs-nix-platform.h>
#include <obs.hpp>

#include "base/module-text.hpp"
#include "canvas/vertical-canvas.hpp"
#include "ui/preview-geometry.hpp"

namespace {

// makeHint repeats this grey as a QColor to choose its text colour, so the two must change
// together.
constexpr uint32_t background_color = 0x080808;

// Until the window system has carried out what Qt asked of it: the host reads
// the native window's size on a connection of its own.
void wait_for_window_system()
{
#if defined(__linux__) || defined(__FreeBSD__)
	// Null when Qt does not run on X11, and then there is nothing to wait for.
	if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
		xcb_connection_t *connection = x11->connection();
		// The X server handles one connection's requests in order, so a reply to this cheap query
		// means that everything sent before it has been processed. The reply is allocated with
		// malloc and is the caller's to free.
		free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
	}
#endif
}

// Clamps before the cast, as a negative int would wrap to a huge unsigned size: -1 and 0 both give
// 1, and 360 stays 360.
uint32_t at_least_one(int size)
{
	return static_cast<uint32_t>(std::max(size, 1));
}

} // namespace

bool PreviewDisplay::create(const gs_init_data *info, uint32_t background, DrawCallback draw, void *param)
{
	// A display already held goes first, together with its callback, so create can be called
	// again. The callback is stored only once the new display exists, so after a failure there is
	// nothing to remove.
	reset();
	display_ = obs_display_create(info, background);
	if (!display_)
		return false;
	draw_ = draw;
	param_ = param;
	obs_display_add_draw_callback(display_, draw_, param_);
	return true;
}

void PreviewDisplay::reset()
{
	// The host finds a callback by function and param together, so both must be the values given
	// to it in create.
	if (display_ && draw_)
		obs_display_remove_draw_callback(display_, draw_, param_);
	draw_ = nullptr;
	param_ = nullptr;
	display_ = nullptr;
}

VerticalPreviewWidget::VerticalPreviewWidget(VerticalCanvas *canvas, QWidget *parent) : QWidget(parent), canvas(canvas)
{
	setAttribute(Qt::WA_NativeWindow, true);
	// With this attribute and a null paintEngine, Qt leaves the window's pixels to the host.
	setAttribute(Qt::WA_PaintOnScreen, true);
	setAttribute(Qt::WA_NoSystemBackground, true);
	setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	wheelRest = new QTimer(this);
	// Each start() begins the 400 ms anew: notches at 0, 100 and 300 ms give a single
	// framingChanged at about 700 ms.
	wheelRest->setSingleShot(true);
	wheelRest->setInterval(400);
	connect(wheelRest, &QTimer::timeout, this, &VerticalPreviewWidget::framingChanged);
}

VerticalPreviewWidget::~VerticalPreviewWidget()
{
	// The display goes before the hint, so that no frame is left to read the texture. Hiding keeps
	// the texture, which is why it is freed here.
	destroyDisplay();
	dropHint();
}

void VerticalPreviewWidget::setCanvas(VerticalCanvas *newCanvas)
{
	// drawPreview reads the canvas under this same lock, so a frame in the middle of that read is
	// waited for. Null is allowed, and frames then draw nothing.
	std::lock_guard<std::mutex> lock(canvas_mutex);
	canvas = newCanvas;
}

VerticalCanvas *VerticalPreviewWidget::drawnCanvas() const
{
	std::lock_guard<std::mutex> lock(canvas_mutex);
	return canvas;
}

QSize VerticalPreviewWidget::minimumSizeHint() const
{
	// As small as its frame makes it: the dock keeps it 9:16 at any size.
	return QSize(9, 16);
}

QPaintEngine *VerticalPreviewWidget::paintEngine() const
{
	return nullptr;
}

void VerticalPreviewWidget::showEvent(QShowEvent *event)
{
	QWidget::showEvent(event);
	winId();
	if (display)
		return;

	const WId window = winId();
	if (!window) {
		blog(LOG_WARNING, "[nimbrel] VerticalPreviewWidget: HWND not ready, skipping display create");
		return;
	}

	// Qt gives a native window the widget's size only after showEvent, and
	// the host sizes its drawing surface from the native window as it is now:
	// without this a preview first shown larger than before draws into a
	// corner of itself until its next resize.
	if (QWindow *native = windowHandle(); native && native->size() != size()) {
		native->resize(size());
		wait_for_window_system();
	}

	gs_init_data info = {};
#ifdef _WIN32
	info.window.hwnd = reinterpret_cast<void *>(window);
#elif defined(__APPLE__)
	info.window.view = reinterpret_cast<id>(window);
#else
	info.window.id = static_cast<uint32_t>(window);
	info.window.display = obs_get_nix_platform_display();
#endif
	info.cx = at_least_one(width());
	info.cy = at_least_one(height());
	info.num_backbuffers = 0;
	info.format = GS_RGBA;
	info.zsformat = GS_ZS_NONE;
	info.adapter = 0;

	// The widget comes back as param in drawPreview. Frames may start before makeHint below has
	// run; drawHint copes with a hint that is still null.
	if (!display.create(&info, background_color, drawPreview, this)) {
		blog(LOG_ERROR, "[nimbrel] VerticalPreviewWidget: obs_display_create failed");
		return;
	}
	blog(LOG_INFO, "[nimbrel] VerticalPreviewWidget: display created (%ux%u)", info.cx, info.cy);
	makeHint();
}

void VerticalPreviewWidget::resizeEvent(QResizeEvent *event)
{
	QWidget::resizeEvent(event);
	// A maximum below the current width can resize the widget again from inside this call. The
	// display size is therefore read from width() and height() afterwards.
	setMaximumWidth(preview_max_width(width(), height(), maximumWidth()));
	if (display) {
		obs_display_resize(display, at_least_one(width()), at_least_one(height()));
		makeHint();
	}
}

void VerticalPreviewWidget::changeEvent(QEvent *event)
{
	// The hint's text is baked into pixels, so a new font or palette needs a new texture. Without
	// a display nothing is redone, as showEvent makes the hint afresh.
	QWidget::changeEvent(event);
	if (display && (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
			event->type() == QEvent::StyleChange))
		makeHint();
}

void VerticalPreviewWidget::makeHint()
{
	const qreal ratio = devicePixelRatioF();
	const int w = std::max(1, static_cast<int>(width() * ratio));
	const int h = std::max(1, static_cast<int>(height() * ratio));
	// Four bytes a pixel leave no padding between rows, which suits the tightly packed GS_RGBA
	// upload below. Alpha is not premultiplied, matching the blend function in drawHint.
	QImage image(w, h, QImage::Format_RGBA8888);
	image.fill(Qt::transparent);
	image.setDevicePixelRatio(ratio);
	{
		// Scoped so that painting has ended before the pixels are read.
		QPainter painter(&image);
		painter.setRenderHint(QPainter::TextAntialiasing);
		painter.setFont(font());
		// Whichever of the theme's two text colours stands out on the
		// display's background.
		const QColor behind(0x08, 0x08, 0x08);
		const QColor text = palette().color(QPalette::WindowText);
		const QColor other = palette().color(QPalette::Window);
		// The background's lightness is 8. With white text (255) on a dark window colour (30) the
		// distances are 247 and 22, so the text colour wins; with black text (0) on a light window
		// (240) they are 8 and 232, so the window colour does.
		painter.setPen(std::abs(text.lightness() - behind.lightness()) >=
					       std::abs(other.lightness() - behind.lightness())
				       ? text
				       : other);
		const int margin = fontMetrics().averageCharWidth();
		painter.drawText(QRect(0, 0, width(), height()).adjusted(margin, margin, -margin, -margin),
				 Qt::AlignCenter | Qt::TextWordWrap,
				 QString::fromUtf8(module_text("Preview.EmptyHint")));
	}
	const uint8_t *data = image.constBits();
	// The slow painting is done by now, so frames are held up only for the swap. Destroying and
	// replacing within one stay means that no frame sees a freed texture.
	obs_enter_graphics();
	if (hint)
		gs_texture_destroy(hint);
	hint = gs_texture_create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), GS_RGBA, 1, &data, 0);
	obs_leave_graphics();
}

void VerticalPreviewWidget::dropHint()
{
	if (!hint)
		return;
	obs_enter_graphics();
	gs_texture_destroy(hint);
	hint = nullptr;
	obs_leave_graphics();
}

void VerticalPreviewWidget::drawHint(VerticalPreviewWidget *widget, uint32_t cx, uint32_t cy)
{
	// Inside the graphics context, where makeHint and dropHint cannot be.
	gs_texture_t *texture = widget->hint;
	if (!texture)
		return;
	gs_viewport_push();
	gs_projection_push();
	gs_blend_state_push();
	gs_set_viewport(0, 0, static_cast<int>(cx), static_cast<int>(cy));
	// One unit is one display pixel, with the origin at the top left.
	gs_ortho(0.0f, static_cast<float>(cx), 0.0f, static_cast<float>(cy), -100.0f, 100.0f);
	gs_enable_blending(true);
	gs_blend_function(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA);
	gs_effect_t *effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
	gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), texture);
	while (gs_effect_loop(effect, "Draw"))
		gs_draw_sprite(texture, 0, gs_texture_get_width(texture), gs_texture_get_height(texture));
	gs_blend_state_pop();
	gs_projection_pop();
	gs_viewport_pop();
}

void VerticalPreviewWidget::hideEvent(QHideEvent *event)
{
	QWidget::hideEvent(event);
	destroyDisplay();
}

void VerticalPreviewWidget::destroyDisplay()
{
	// A widget hidden before its destruction gets here twice; the second call does nothing and
	// logs nothing.
	if (!display)
		return;
	display.reset();
	blog(LOG_INFO, "[nimbrel] VerticalPreviewWidget: display destroyed");
}

bool VerticalPreviewWidget::activeSourceSize(uint32_t &width, uint32_t &height) const
{
	if (!canvas)
		return false;
	OBSSource source = canvas->acquire_active_scene_source();
	if (!source)
		return false;
	width = obs_source_get_width(source);
	height = obs_source_get_height(source);
	// A source reporting a zero width or height counts as none, so a drag never works from an
	// empty size.
	return width && height;
}

void VerticalPreviewWidget::mousePressEvent(QMouseEvent *event)
{
	if (event->button() != Qt::LeftButton || !canvas) {
		QWidget::mousePressEvent(event);
		return;
	}
	dragScene = canvas->active_scene_name();
	if (dragScene.empty())
		return;
	dragging = true;
	dragStart = event->position();
	// Each move is computed from this framing and the total distance since the press, not from the
	// previous move, so rounding does not add up.
	dragFrom = canvas->scene_framing(dragScene);
	event->accept();
}

void VerticalPreviewWidget::mouseMoveEvent(QMouseEvent *event)
{
	uint32_t sw = 0;
	uint32_t sh = 0;
	if (!dragging || !canvas || !activeSourceSize(sw, sh)) {
		QWidget::mouseMoveEvent(event);
		return;
	}
	const uint32_t cw = canvas->config().width;
	const uint32_t ch = canvas->config().height;
	// The same fit as in drawPreview. The picture's width matters here, not the widget's: a 1080
	// wide canvas shown 270 wide has four canvas units to each widget pixel.
	const PreviewViewport viewport =
		compute_preview_viewport(at_least_one(width()), at_least_one(height()), cw, ch);
	const QPointF moved = event->position() - dragStart;
	const Framing next = drag_framing(dragFrom, static_cast<float>(moved.x()), static_cast<float>(moved.y()),
					  viewport.width, cw, ch, sw, sh);
	canvas->set_scene_framing(dragScene, next);
	event->accept();
}

void VerticalPreviewWidget::mouseReleaseEvent(QMouseEvent *event)
{
	if (event->button() != Qt::LeftButton || !dragging) {
		QWidget::mouseReleaseEvent(event);
		return;
	}
	dragging = false;
	// A plain click, or a drag that ends on the framing it began with, reports nothing.
	if (canvas && canvas->scene_framing(dragScene) != dragFrom)
		emit framingChanged();
	event->accept();
}

void VerticalPreviewWidget::wheelEvent(QWheelEvent *event)
{
	// A missing canvas gives an empty name, so the one test below covers both cases.
	const std::string scene = canvas ? canvas->active_scene_name() : std::string();
	if (scene.empty() || event->angleDelta().y() == 0) {
		QWidget::wheelEvent(event);
		return;
	}
	const Framing from = canvas->scene_framing(scene);
	// Qt reports 120 for one notch of an ordinary wheel, so that becomes 1.0, and a finer step of
	// 30 becomes 0.25.
	const Framing next = wheel_framing(from, static_cast<float>(event->angleDelta().y()) / 120.0f);
	if (next != from) {
		canvas->set_scene_framing(scene, next);
		wheelRest->start();
	}
	event->accept();
}

void VerticalPreviewWidget::drawPreview(void *param, uint32_t cx, uint32_t cy)
{
	auto *widget = static_cast<VerticalPreviewWidget *>(param);

	uint32_t cw = 0;
	uint32_t ch = 0;
	// Released when this function returns, which keeps the source alive through the rendering
	// below.
	OBSSourceAutoRelease program;
	bool empty = false;
	{
		// The canvas may be handed over and destroyed on the UI thread right
		// after this block; the frame keeps only its own source reference.
		std::lock_guard<std::mutex> lock(widget->canvas_mutex);
		if (!widget->canvas)
			return;
		cw = widget->canvas->config().width;
		ch = widget->canvas->config().height;
		if (cw == 0 || ch == 0)
			return;
		program = widget->canvas->acquire_program_source();
		// No OBS scene to show: the hint goes over the (empty) canvas.
		empty = !widget->canvas->acquire_active_scene_source();
	}
	// With a scene assigned but no program source, only the display's background remains.
	if (!program) {
		if (empty)
			drawHint(widget, cx, cy);
		return;
	}

	// What the stream shows, drawn in the canvas's own coordinates: the
	// vertical scene places its source (framing, fill) itself.
	const PreviewViewport viewport = compute_preview_viewport(cx, cy, cw, ch);

	gs_viewport_push();
	gs_projection_push();
	gs_set_viewport(static_cast<int>(viewport.x), static_cast<int>(viewport.y), static_cast<int>(viewport.width),
			static_cast<int>(viewport.height));
	// Drawing uses canvas units and the viewport does the scaling, so the source renders as it
	// would at full canvas size.
	gs_ortho(0.0f, static_cast<float>(cw), 0.0f, static_cast<float>(ch), -100.0f, 100.0f);

	// The canvas's own black, as its mix clears every frame to, behind the
	// picture; the letterbox around it keeps the display's background.
	gs_effect_t *solid = obs_get_base_effect(OBS_EFFECT_SOLID);
	vec4 black;
	vec4_set(&black, 0.0f, 0.0f, 0.0f, 1.0f);
	gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &black);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw_sprite(nullptr, 0, cw, ch);

	obs_source_video_render(program);

	// Restored before the hint, which sets up its own viewport over the whole display, letterbox
	// included.
	gs_projection_pop();
	gs_viewport_pop();
	// What to do about an empty canvas, on this display only.
	if (empty)
		drawHint(widget, cx, cy);
}
