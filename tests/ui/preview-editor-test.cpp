// Editing the shown vertical scene's items on the dock's preview: a click
// selects the topmost item, a drag moves it on the host, Shift frees the
// aspect of a resize, Alt crops, the arrows nudge, the bound OBS scene is
// selectable only (its drag pans the framing), and the selection's outline
// shows in the preview.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "canvas/vertical-canvas.hpp"
#include "dock-fixture.hpp"
#include "ui-test-support.hpp"
#include "ui/preview-editor.hpp"
#include "ui/preview-geometry.hpp"
#include "ui/vertical-dock.hpp"
#include "ui/vertical-preview-widget.hpp"
#include "window-pixel.hpp"

using namespace std::chrono_literals;
using uitest::DockFixture;

namespace {

void send_mouse(QWidget *widget, QEvent::Type type, const QPointF &at, Qt::MouseButtons held,
		Qt::KeyboardModifiers modifiers)
{
	QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, held, modifiers);
	QApplication::sendEvent(widget, &event);
}

void drag(QWidget *widget, const QPointF &from, const QPointF &to, Qt::KeyboardModifiers modifiers = {})
{
	send_mouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
	for (int step = 1; step <= 4; step++)
		send_mouse(widget, QEvent::MouseMove, from + (to - from) * step / 4.0, Qt::LeftButton, modifiers);
	send_mouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton, modifiers);
}

void click(QWidget *widget, const QPointF &at)
{
	send_mouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, {});
	send_mouse(widget, QEvent::MouseButtonRelease, at, Qt::NoButton, {});
}

void key(QWidget *widget, int k, Qt::KeyboardModifiers modifiers = {})
{
	QKeyEvent event(QEvent::KeyPress, k, modifiers);
	QApplication::sendEvent(widget, &event);
}

// A colour source w x h, blue.
OBSSourceAutoRelease make_box(const char *name, uint32_t w, uint32_t h)
{
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_int(settings, "color", uitest::blue);
	obs_data_set_int(settings, "width", w);
	obs_data_set_int(settings, "height", h);
	return OBSSourceAutoRelease(obs_source_create("color_source_v3", name, settings, nullptr));
}

vec2 pos_of(obs_sceneitem_t *item)
{
	vec2 pos;
	obs_sceneitem_get_pos(item, &pos);
	return pos;
}

vec2 scale_of(obs_sceneitem_t *item)
{
	vec2 scale;
	obs_sceneitem_get_scale(item, &scale);
	return scale;
}

} // namespace

class PreviewEditorTest : public DockFixture {};

TEST_F(PreviewEditorTest, ClickSelectsDragMovesResizesAndCropsOnTheHost)
{
	uitest::HostScene main("Main");
	main.add_color(uitest::green, 0, 0, 1920, 1080);
	build_runtime();
	ASSERT_TRUE(canvas()->assign_scene_source("Scene 1", "Main"));
	create_dock();
	dock->setRuntime(canvas(), output());
	VerticalPreviewWidget *view = preview();
	ASSERT_NE(view, nullptr);
	auto *editor = view->findChild<PreviewEditor *>();
	ASSERT_NE(editor, nullptr);
	ASSERT_TRUE(uitest::pump_until([&] { return view->isVisible() && view->height() > 300; }));

	// Two boxes over the bound scene: the lower at (100, 100), the upper at (200, 200).
	OBSCanvasAutoRelease host = canvas()->host_canvas();
	OBSSourceAutoRelease scene_source = obs_canvas_get_source_by_name(host, "Scene 1");
	obs_scene_t *scene = obs_scene_from_source(scene_source);
	ASSERT_NE(scene, nullptr);
	OBSSourceAutoRelease lower_source = make_box("Lower", 200, 200);
	OBSSourceAutoRelease upper_source = make_box("Upper", 200, 100);
	obs_sceneitem_t *lower = obs_scene_add(scene, lower_source);
	obs_sceneitem_t *upper = obs_scene_add(scene, upper_source);
	ASSERT_NE(lower, nullptr);
	ASSERT_NE(upper, nullptr);
	const vec2 lower_at = {{{100.0f, 100.0f}}};
	const vec2 upper_at = {{{200.0f, 200.0f}}};
	obs_sceneitem_set_pos(lower, &lower_at);
	obs_sceneitem_set_pos(upper, &upper_at);

	const PreviewViewport v = compute_preview_viewport(static_cast<uint32_t>(view->width()),
							   static_cast<uint32_t>(view->height()), 1080, 1920);
	const double s = static_cast<double>(v.width) / 1080.0;
	auto at = [&](double cx, double cy) {
		return QPointF(v.x + cx * s, v.y + cy * s);
	};

	// Only the lower box there; then the overlap: the upper box.
	click(view, at(120, 120));
	EXPECT_EQ(editor->selectedItem(), obs_sceneitem_get_id(lower));
	click(view, at(250, 250));
	EXPECT_EQ(editor->selectedItem(), obs_sceneitem_get_id(upper));

	// Its outline shows in the preview: red on the left edge, half-way down.
	uitest::Rgb pixel;
	const QPointF edge = at(200, 250);
	EXPECT_TRUE(uitest::pump_until(
		[&] {
			pixel = uitest::window_pixel(view->winId(), static_cast<int>(edge.x()) + 1,
						     static_cast<int>(edge.y()));
			return pixel.r > 200 && pixel.g < 60 && pixel.b < 60;
		},
		30s))
		<< pixel.r << "," << pixel.g << "," << pixel.b;

	// A drag moves it by what the pointer moved, in canvas pixels.
	drag(view, at(250, 250), at(350, 300));
	EXPECT_NEAR(pos_of(upper).x, 300.0f, 1.0f);
	EXPECT_NEAR(pos_of(upper).y, 250.0f, 1.0f);
	EXPECT_NEAR(pos_of(lower).x, 100.0f, 1e-3f) << "the lower box stays";

	// The bottom-right handle with Shift: only the width grows. The box is
	// 200 x 100 at (300, 250).
	drag(view, at(500, 350), at(600, 350), Qt::ShiftModifier);
	EXPECT_NEAR(scale_of(upper).x, 1.5f, 0.02f);
	EXPECT_NEAR(scale_of(upper).y, 1.0f, 1e-3f);
	// Without Shift the box keeps its shape: 300 x 100 doubles its height,
	// so its width too.
	drag(view, at(600, 350), at(600, 450));
	EXPECT_NEAR(scale_of(upper).y, 2.0f, 0.03f);
	EXPECT_NEAR(scale_of(upper).x, 3.0f, 0.05f);

	// Alt on the left handle crops the source; the right edge stays.
	const vec2 before_scale = scale_of(upper);
	const vec2 before_pos = pos_of(upper);
	const float right = before_pos.x + 200.0f * before_scale.x;
	const float mid_y = before_pos.y + 100.0f * before_scale.y / 2.0f;
	drag(view, at(before_pos.x, mid_y), at(before_pos.x + 60.0, mid_y), Qt::AltModifier);
	obs_sceneitem_crop crop = {};
	obs_sceneitem_get_crop(upper, &crop);
	EXPECT_NEAR(crop.left, static_cast<int>(60.0f / before_scale.x + 0.5f), 2);
	EXPECT_NEAR(pos_of(upper).x + (200.0f - crop.left) * scale_of(upper).x, right, 2.0f);
	EXPECT_FLOAT_EQ(scale_of(upper).x, before_scale.x);

	// The arrows nudge: one pixel, ten with Shift.
	const vec2 p0 = pos_of(upper);
	key(view, Qt::Key_Right);
	key(view, Qt::Key_Down, Qt::ShiftModifier);
	EXPECT_NEAR(pos_of(upper).x, p0.x + 1.0f, 1e-3f);
	EXPECT_NEAR(pos_of(upper).y, p0.y + 10.0f, 1e-3f);

	// A locked box is passed over: the click goes through to the bound scene,
	// which is selected and not moved.
	obs_sceneitem_set_locked(lower, true);
	click(view, at(120, 120));
	EXPECT_NE(editor->selectedItem(), obs_sceneitem_get_id(lower));
	EXPECT_NE(editor->selectedItem(), 0);
	drag(view, at(120, 120), at(220, 220));
	EXPECT_NEAR(pos_of(lower).x, 100.0f, 1e-3f);

	obs_sceneitem_remove(lower);
	obs_sceneitem_remove(upper);
}
