// The live preview: its host display follows show and hide, the width rule
// comes to rest inside the dock, a frame read back from the window shows the
// assigned scene inside the letterbox, and the graphics thread keeps drawing
// safely while the UI thread changes scenes and tears the runtime down.

#include <memory>

#include <QApplication>
#include <QDockWidget>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QResizeEvent>

#include <gtest/gtest.h>

#include <graphics/graphics.h>
#include <graphics/vec4.h>
#include <obs.hpp>

#include "canvas/vertical-canvas.hpp"
#include "config/dock-placement.hpp"
#include "dock-fixture.hpp"
#include "obs-host.hpp"
#include "ui-test-support.hpp"
#include "ui/preview-geometry.hpp"
#include "ui/vertical-dock.hpp"
#include "ui/vertical-preview-widget.hpp"
#include "window-pixel.hpp"

using namespace std::chrono_literals;
using nbtest::HostLog;
using uitest::DockFixture;

namespace {

const std::string created = "[nimbrel] VerticalPreviewWidget: display created (";
const std::string destroyed = "[nimbrel] VerticalPreviewWidget: display destroyed";

using uitest::Rgb;
using uitest::window_pixel;

// One frame of the canvas as its stream and recording get it (its program
// source), rendered and read back: true when every pixel of it is black.
bool canvas_frame_black(VerticalCanvas *canvas)
{
	const uint32_t w = canvas->config().width;
	const uint32_t h = canvas->config().height;
	OBSSourceAutoRelease program = canvas->acquire_program_source();
	bool black = false;
	obs_enter_graphics();
	gs_texrender_t *render = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	if (gs_texrender_begin(render, w, h)) {
		vec4 clear;
		vec4_set(&clear, 0.0f, 0.0f, 0.0f, 1.0f);
		gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
		gs_ortho(0.0f, static_cast<float>(w), 0.0f, static_cast<float>(h), -100.0f, 100.0f);
		if (program)
			obs_source_video_render(program);
		gs_texrender_end(render);
		gs_stagesurf_t *stage = gs_stagesurface_create(w, h, GS_RGBA);
		gs_stage_texture(stage, gs_texrender_get_texture(render));
		uint8_t *data = nullptr;
		uint32_t line = 0;
		if (gs_stagesurface_map(stage, &data, &line)) {
			black = true;
			for (uint32_t y = 0; y < h && black; y++)
				for (uint32_t x = 0; x < w && black; x++) {
					const uint8_t *p = data + y * line + x * 4;
					black = p[0] < 16 && p[1] < 16 && p[2] < 16;
				}
			gs_stagesurface_unmap(stage);
		}
		gs_stagesurface_destroy(stage);
	}
	gs_texrender_destroy(render);
	obs_leave_graphics();
	return black;
}

bool near(const Rgb &pixel, int r, int g, int b)
{
	return std::abs(pixel.r - r) <= 12 && std::abs(pixel.g - g) <= 12 && std::abs(pixel.b - b) <= 12;
}

std::string describe(const Rgb &p)
{
	return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

// Counts the resizes a widget goes through.
class ResizeCounter : public QObject {
public:
	int count = 0;

protected:
	bool eventFilter(QObject *, QEvent *event) override
	{
		if (event->type() == QEvent::Resize)
			count++;
		return false;
	}
};

} // namespace

class PreviewWidgetTest : public DockFixture {};

TEST_F(PreviewWidgetTest, DisplayLivesWhileShownWithItsLogLines)
{
	build_runtime();
	auto preview = std::make_unique<VerticalPreviewWidget>(canvas(), nullptr);
	EXPECT_TRUE(preview->testAttribute(Qt::WA_NativeWindow));
	EXPECT_TRUE(preview->testAttribute(Qt::WA_PaintOnScreen));
	EXPECT_TRUE(preview->testAttribute(Qt::WA_NoSystemBackground));
	// As small as the dock's frame makes it, still 9:16.
	EXPECT_EQ(preview->minimumSize(), QSize(0, 0));
	EXPECT_EQ(preview->minimumSizeHint(), QSize(9, 16));
	EXPECT_EQ(preview->paintEngine(), nullptr);
	EXPECT_EQ(preview->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
	EXPECT_EQ(preview->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

	// Destroying a widget that was never shown logs nothing.
	size_t mark = HostLog::mark();
	auto never_shown = std::make_unique<VerticalPreviewWidget>(canvas(), nullptr);
	never_shown.reset();
	EXPECT_EQ(HostLog::count("[nimbrel] VerticalPreviewWidget", mark), 0u);

	struct Step {
		const char *name;
		std::function<void(VerticalPreviewWidget &)> act;
		std::string line; // logged by this step
	};
	const Step steps[] = {
		{"shown",
		 [](VerticalPreviewWidget &w) {
			 w.resize(200, 400);
			 w.show();
		 },
		 created + "200x400)"},
		{"hidden", [](VerticalPreviewWidget &w) { w.hide(); }, destroyed},
		{"shown again at another size",
		 [](VerticalPreviewWidget &w) {
			 w.resize(180, 360);
			 w.show();
		 },
		 created + "180x360)"},
		{"hidden again", [](VerticalPreviewWidget &w) { w.hide(); }, destroyed},
	};
	for (const auto &step : steps) {
		SCOPED_TRACE(step.name);
		mark = HostLog::mark();
		step.act(*preview);
		uitest::pump();
		EXPECT_EQ(HostLog::count(step.line, mark), 1u);
		EXPECT_EQ(HostLog::count("[nimbrel] VerticalPreviewWidget", mark), 1u);
	}

	// Destroyed while shown: the same teardown and line as a hide.
	preview->show();
	uitest::pump();
	mark = HostLog::mark();
	preview.reset();
	EXPECT_EQ(HostLog::count(destroyed, mark), 1u);

	// Hidden (no display): nothing logged.
	auto hidden = std::make_unique<VerticalPreviewWidget>(canvas(), nullptr);
	hidden->show();
	uitest::pump();
	hidden->hide();
	mark = HostLog::mark();
	hidden.reset();
	EXPECT_EQ(HostLog::count("[nimbrel] VerticalPreviewWidget", mark), 0u);
}

TEST_F(PreviewWidgetTest, WidthRuleCapsAndLiftsOnItsOwn)
{
	build_runtime();
	VerticalPreviewWidget preview(canvas(), nullptr);
	preview.show();
	struct Case {
		int width, height;
		int max_width;
	};
	const Case cases[] = {{300, 400, 225},
			      {200, 400, 16777215},
			      {540, 960, 16777215} /* exactly at the cap: kept */,
			      {540, 480, 270}};
	for (const auto &c : cases) {
		preview.setMaximumWidth(16777215);
		preview.resize(c.width, c.height);
		// A top-level window's size arrives from the X server after the
		// request, and the cap's own shrink after that: wait for both.
		const int limit = std::max(c.height * 9 / 16, 135);
		uitest::pump_until(
			[&] {
				return preview.height() == c.height && preview.maximumWidth() == c.max_width &&
				       preview.width() <= limit;
			},
			std::chrono::seconds(60));
		EXPECT_EQ(preview.maximumWidth(), c.max_width) << c.width << "x" << c.height;
		EXPECT_LE(preview.width(), limit);
	}
}

TEST_F(PreviewWidgetTest, InsideTheDockTheWidthComesToRestAtTheCap)
{
	build_runtime();
	create_dock();
	dock->setRuntime(canvas(), output());
	QDockWidget *frame = find_dock_frame(window.get());
	ASSERT_NE(frame, nullptr);
	ResizeCounter counter;
	preview()->installEventFilter(&counter);

	struct Case {
		bool floating;
		int width, height;
	};
	const Case cases[] = {{true, 540, 900},  {true, 540, 500}, {true, 300, 1000},
			      {true, 540, 1040}, {true, 270, 600}, {false, 400, 700}};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::Message()
			     << (c.floating ? "floating " : "docked ") << c.width << "x" << c.height);
		frame->setFloating(c.floating);
		if (c.floating)
			frame->resize(c.width, c.height);
		else
			window->resize(1200, c.height);
		// The frame's size comes from the X server after the request, and
		// the preview's own fit after that: wait for where it comes to rest,
		// as wide as the container and the cap allow and centred in it.
		const QWidget *container = preview()->parentWidget();
		const auto fitted = [&] {
			const int cap = preview_width_cap(preview()->height());
			return preview()->width() <= cap && preview()->width() == std::min(container->width(), cap) &&
			       std::abs((container->width() - preview()->width()) - 2 * preview()->x()) <= 1;
		};
		EXPECT_TRUE(uitest::pump_until(fitted));
		// At rest: more event processing brings no more resizes.
		uitest::pump_until([&] {
			const int before = counter.count;
			for (int i = 0; i < 20; i++)
				uitest::pump();
			return counter.count == before;
		});
		const int settled = counter.count;
		for (int i = 0; i < 50; i++)
			uitest::pump();
		EXPECT_EQ(counter.count, settled);
		EXPECT_LE(preview()->width(), preview()->height() * 9 / 16);
		// 9:16 within a pixel, however short the dock.
		EXPECT_LE(std::abs(preview()->width() * 16 - preview()->height() * 9), 16)
			<< preview()->width() << "x" << preview()->height();
		// As wide as the container and the cap allow, and centred in it.
		EXPECT_EQ(preview()->width(), std::min(container->width(), preview_width_cap(preview()->height())));
		EXPECT_LE(std::abs((container->width() - preview()->width()) - 2 * preview()->x()), 1);
	}
}

TEST_F(PreviewWidgetTest, FrameShowsTheAssignedSceneInsideTheLetterbox)
{
	// Left half green, right half blue: the cover-and-centre placement shows
	// the middle of the scene, half of each.
	uitest::HostScene main("Main");
	main.add_color(uitest::green, 0, 0, 960, 1080);
	main.add_color(uitest::blue, 960, 0, 960, 1080);
	uitest::HostScene other("Other");
	other.add_color(uitest::red, 0, 0, 1920, 1080);
	build_runtime();
	ASSERT_TRUE(canvas()->assign_scene_source("Scene 1", "Main"));
	ASSERT_TRUE(canvas()->create_scene("Second"));
	ASSERT_TRUE(canvas()->assign_scene_source("Second", "Other"));

	VerticalPreviewWidget standalone(canvas(), nullptr);
	standalone.resize(200, 600);
	standalone.show();
	ASSERT_TRUE(uitest::pump_until([&] { return standalone.isVisible() && standalone.width() == 200; }));

	const PreviewViewport viewport = compute_preview_viewport(200, 600, 1080, 1920);
	ASSERT_GT(viewport.y, 20u);
	const int mid = static_cast<int>(viewport.y + viewport.height / 2);
	struct Probe {
		const char *where;
		int x, y;
		int r, g, b;
	};
	const Probe letterbox[] = {
		{"left of centre", 50, mid, 0, 255, 0},
		{"right of centre", 150, mid, 0, 0, 255},
		{"above the canvas", 100, static_cast<int>(viewport.y / 2), 8, 8, 8},
		{"below the canvas", 100, static_cast<int>(viewport.y + viewport.height + viewport.y / 2), 8, 8, 8},
	};
	for (const auto &p : letterbox) {
		Rgb pixel;
		EXPECT_TRUE(uitest::pump_until(
			[&] {
				pixel = window_pixel(standalone.winId(), p.x, p.y);
				return near(pixel, p.r, p.g, p.b);
			},
			30s))
			<< p.where << ": " << describe(pixel);
	}

	// Inside the dock, where the layout makes the preview larger than it was
	// when its native window was made, the picture still covers the whole
	// viewport: its far corner shows the blue half.
	create_dock();
	dock->setRuntime(canvas(), output());
	ASSERT_TRUE(uitest::pump_until([&] { return preview()->isVisible() && preview()->height() > 300; }));
	{
		VerticalPreviewWidget *docked = preview();
		const PreviewViewport v = compute_preview_viewport(static_cast<uint32_t>(docked->width()),
								   static_cast<uint32_t>(docked->height()), 1080, 1920);
		Rgb corner;
		EXPECT_TRUE(uitest::pump_until(
			[&] {
				corner = window_pixel(docked->winId(), static_cast<int>(v.x + v.width - 3),
						      static_cast<int>(v.y + v.height - 3));
				return near(corner, 0, 0, 255);
			},
			30s))
			<< describe(corner) << " in " << docked->width() << "x" << docked->height();
	}

	// Switching the active scene changes the picture with no call to the widget.
	ASSERT_TRUE(canvas()->set_active_scene("Second"));
	Rgb pixel;
	EXPECT_TRUE(uitest::pump_until(
		[&] {
			pixel = window_pixel(standalone.winId(), 50, mid);
			return near(pixel, 255, 0, 0);
		},
		30s))
		<< describe(pixel);

	// Nothing assigned to the active scene: background only, but for the
	// hint of what to do, which the widget draws around the middle; the
	// canvas itself has nothing to give a stream or a recording.
	ASSERT_TRUE(canvas()->assign_scene_source("Second", ""));
	const int above_hint = static_cast<int>(viewport.y + 4);
	EXPECT_TRUE(uitest::pump_until(
		[&] {
			pixel = window_pixel(standalone.winId(), 50, above_hint);
			return near(pixel, 8, 8, 8);
		},
		30s))
		<< describe(pixel);
	EXPECT_FALSE(canvas()->acquire_active_scene_source());
	EXPECT_TRUE(canvas_frame_black(canvas()));
	auto hint_drawn = [&](QWidget *view) {
		for (int y = view->height() / 2 - 40; y < view->height() / 2 + 40; y += 2)
			for (int x = 4; x < view->width() - 4; x++) {
				const Rgb seen = window_pixel(view->winId(), x, y);
				if (seen.r + seen.g + seen.b > 3 * 96)
					return true;
			}
		return false;
	};
	EXPECT_TRUE(uitest::pump_until([&] { return hint_drawn(&standalone); }, 30s));

	// Assigned again: the picture, and no hint over it.
	ASSERT_TRUE(canvas()->assign_scene_source("Second", "Other"));
	EXPECT_TRUE(uitest::pump_until(
		[&] {
			pixel = window_pixel(standalone.winId(), 50, mid);
			return near(pixel, 255, 0, 0);
		},
		30s))
		<< describe(pixel);
	// The read-back above sees a picture when there is one.
	EXPECT_FALSE(canvas_frame_black(canvas()));
	for (int y = mid - 40; y < mid + 40; y += 8)
		for (int x = 10; x < 190; x += 6) {
			const Rgb seen = window_pixel(standalone.winId(), x, y);
			EXPECT_TRUE(near(seen, 255, 0, 0)) << x << "," << y << ": " << describe(seen);
		}
}

TEST_F(PreviewWidgetTest, DrawingSurvivesSceneChangesReassignmentsAndTeardown)
{
	uitest::HostScene main("Main");
	main.add_color(uitest::green, 0, 0, 1920, 1080);
	uitest::HostScene camera("Camera");
	camera.add_color(uitest::blue, 0, 0, 1920, 1080);
	build_runtime("[VerticalCanvas]\ncanvaswidth=360\ncanvasheight=640\n");
	create_dock();
	dock->setRuntime(canvas(), output());
	ASSERT_TRUE(HostLog::contains(created));

	// Keep the UI thread busy with changes until the graphics thread has
	// drawn a good number of frames meanwhile.
	const uint32_t first_frame = obs_get_total_frames();
	int iterations = 0;
	auto churn = [&] {
		const int i = iterations++;
		VerticalCanvas *c = canvas();
		if (!c)
			return;
		switch (i % 6) {
		case 0:
			c->create_scene("Churn");
			break;
		case 1:
			c->assign_scene_source("Churn", i % 12 == 1 ? "Main" : "Camera");
			break;
		case 2:
			c->set_active_scene("Churn");
			break;
		case 3:
			c->assign_scene_source("Scene 1", i % 12 == 3 ? "Camera" : "Main");
			c->set_active_scene("Scene 1");
			break;
		case 4:
			c->assign_scene_source("Churn", "");
			break;
		case 5:
			c->set_active_scene("Churn");
			c->remove_scene("Churn");
			break;
		}
		if (i % 50 == 49) {
			// The runtime goes and comes back, as at a profile change.
			destroy_runtime_now();
			uitest::pump();
			build_runtime("[VerticalCanvas]\ncanvaswidth=360\ncanvasheight=640\n");
			dock->setRuntime(canvas(), output());
			canvas()->assign_scene_source("Scene 1", "Main");
		}
		dock->refreshSceneList();
	};
	EXPECT_TRUE(uitest::pump_until(
		[&] {
			churn();
			return iterations >= 300 && obs_get_total_frames() - first_frame >= 90;
		},
		120s));

	// The dock and its preview are still alive and drawing.
	ASSERT_NE(canvas(), nullptr);
	EXPECT_EQ(preview()->drawnCanvas(), canvas());
	destroy_runtime_now();
	EXPECT_EQ(preview()->drawnCanvas(), nullptr);
	const uint32_t after = obs_get_total_frames();
	EXPECT_TRUE(uitest::pump_until([&] { return obs_get_total_frames() - after >= 10; }));
}

namespace {

void send_mouse(QWidget *widget, QEvent::Type type, const QPointF &at, Qt::MouseButtons held)
{
	QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
	QApplication::sendEvent(widget, &event);
}

// A drag with the left button from `from` to `to`, in a few moves.
void drag(QWidget *widget, const QPointF &from, const QPointF &to)
{
	send_mouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
	for (int step = 1; step <= 4; step++)
		send_mouse(widget, QEvent::MouseMove, from + (to - from) * step / 4.0, Qt::LeftButton);
	send_mouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

void wheel(QWidget *widget, const QPointF &at, int notches)
{
	QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
			  Qt::NoScrollPhase, false);
	QApplication::sendEvent(widget, &event);
}

} // namespace

// Dragging in the preview pans the active scene's cover so that the picture
// follows the pointer, the wheel zooms it, the picture shows the framing, and
// the dock keeps the result with the scene list; a fitted scene neither pans
// nor zooms.
TEST_F(PreviewWidgetTest, DragPansAndTheWheelZoomsTheActiveScene)
{
	// Left half green, right half blue: at cover-and-centre the middle shows.
	uitest::HostScene main("Main");
	main.add_color(uitest::green, 0, 0, 960, 1080);
	main.add_color(uitest::blue, 960, 0, 960, 1080);
	build_runtime();
	ASSERT_TRUE(canvas()->assign_scene_source("Scene 1", "Main"));
	create_dock();
	dock->setRuntime(canvas(), output());
	VerticalPreviewWidget *view = preview();
	ASSERT_NE(view, nullptr);
	ASSERT_TRUE(uitest::pump_until([&] { return view->isVisible() && view->height() > 300; }));
	int reported = 0;
	QObject::connect(view, &VerticalPreviewWidget::framingChanged, [&] { reported++; });

	const PreviewViewport v = compute_preview_viewport(static_cast<uint32_t>(view->width()),
							   static_cast<uint32_t>(view->height()), 1080, 1920);
	const QPointF centre(v.x + v.width / 2.0, v.y + v.height / 2.0);
	const int probe_x = static_cast<int>(v.x + v.width * 3 / 4);
	const int probe_y = static_cast<int>(centre.y());
	Rgb pixel;
	EXPECT_TRUE(uitest::pump_until(
		[&] {
			pixel = window_pixel(view->winId(), probe_x, probe_y);
			return near(pixel, 0, 0, 255);
		},
		30s))
		<< "right of centre, blue at first: " << describe(pixel);

	// The picture follows the pointer to the right: the green half comes
	// into view. 1920 x 1080 covers 1080 x 1920 at 16/9: 2333.3 canvas
	// pixels overhang.
	mark_unsaved();
	const double moved = v.width / 2.0;
	drag(view, centre, centre + QPointF(moved, 0));
	const Framing dragged = canvas()->scene_framing("Scene 1");
	const double canvas_moved = moved * 1080.0 / v.width;
	EXPECT_NEAR(dragged.pan_x, -2.0 * canvas_moved / 2333.333, 2e-3);
	EXPECT_FLOAT_EQ(dragged.pan_y, 0.0f);
	EXPECT_EQ(reported, 1);
	EXPECT_TRUE(was_saved()) << "the dock keeps the framing with the scene list";
	EXPECT_NE(saved_global().find("scene_0_pan_x="), std::string::npos) << saved_global();
	EXPECT_TRUE(uitest::pump_until(
		[&] {
			pixel = window_pixel(view->winId(), probe_x, probe_y);
			return near(pixel, 0, 255, 0);
		},
		30s))
		<< "right of centre, green after the drag: " << describe(pixel);

	// Two notches closer; reported once the wheel rests.
	wheel(view, centre, 2);
	EXPECT_NEAR(canvas()->scene_framing("Scene 1").zoom, 1.21f, 1e-4f);
	EXPECT_FLOAT_EQ(canvas()->scene_framing("Scene 1").pan_x, dragged.pan_x);
	EXPECT_TRUE(uitest::pump_until([&] { return reported == 2; }, 60s));

	// A fitted scene shows the whole source: neither moves it.
	Framing fit = canvas()->scene_framing("Scene 1");
	fit.mode = FramingMode::fit;
	ASSERT_TRUE(canvas()->set_scene_framing("Scene 1", fit));
	drag(view, centre, centre + QPointF(-moved, moved));
	wheel(view, centre, 3);
	EXPECT_EQ(canvas()->scene_framing("Scene 1"), fit);
	uitest::pump_until([] { return false; }, 600ms);
	EXPECT_EQ(reported, 2);
}
