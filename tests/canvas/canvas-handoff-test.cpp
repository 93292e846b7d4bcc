// The graphics thread takes the active scene's source every frame while the
// UI thread switches scenes and replaces sources that only the canvas still
// holds. Run under ThreadSanitizer as well.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs.h>
#include <obs.hpp>

#include "canvas-fixtures.hpp"
#include "canvas/vertical-canvas.hpp"
#include "process.hpp"

namespace {

constexpr auto frame_wait = std::chrono::seconds(30);

// What a preview does on the graphics thread: take a reference for the frame,
// render the source, let the reference go. Static and reached through
// atomics only: the host's own locks between the two threads are outside
// what ThreadSanitizer follows, so nothing here may rely on them.
struct FrameProbe {
	std::atomic<VerticalCanvas *> canvas{nullptr};
	std::atomic<uint64_t> frames{0};
	std::atomic<uint64_t> drawn{0};

	static void draw(void *param, uint32_t, uint32_t)
	{
		auto *probe = static_cast<FrameProbe *>(param);
		VerticalCanvas *canvas = probe->canvas.load(std::memory_order_acquire);
		if (canvas) {
			OBSSource source = canvas->acquire_active_scene_source();
			if (source) {
				// Used the way a preview uses it: its size, then its picture.
				if (obs_source_get_width(source) > 0 && obs_source_get_height(source) > 0)
					obs_source_video_render(source);
				probe->drawn++;
			}
		}
		probe->frames++;
	}
};

FrameProbe probe;

TEST(CanvasHandoff, GraphicsThreadRendersWhileTheUiThreadReplacesSources)
{
	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.create_scene("Scene 2"));

	probe.canvas.store(&canvas, std::memory_order_release);
	obs_add_main_render_callback(FrameProbe::draw, &probe);
	auto next_frame = [&] {
		const uint64_t seen = probe.frames.load();
		return nbtest::wait_until([&] { return probe.frames.load() > seen; }, frame_wait);
	};
	ASSERT_TRUE(next_frame()) << "the graphics thread never drew";

	std::vector<OBSWeakSourceAutoRelease> let_go;
	const int rounds = 60;
	for (int i = 0; i < rounds; i++) {
		const std::string vertical = (i % 2) ? "Scene 2" : "Scene 1";
		const std::string name = "handoff-" + std::to_string(i);
		OBSSourceAutoRelease source = canvastest::make_color_source(name, 320 + i, 180 + i, canvastest::red);
		let_go.emplace_back(obs_source_get_weak_source(source));
		ASSERT_TRUE(canvas.assign_scene_source(vertical, name));
		// From here the canvas holds the only references: replacing it later
		// destroys it, possibly while a frame is drawing it. (Not removed
		// from the host: a removed source is neither drawn nor kept.)
		source = nullptr;

		ASSERT_TRUE(next_frame());
		ASSERT_TRUE(canvas.set_active_scene(vertical));
		ASSERT_TRUE(next_frame());
		if (i % 10 == 9) {
			ASSERT_TRUE(canvas.remove_scene("Scene 2"));
			ASSERT_TRUE(next_frame());
			ASSERT_TRUE(canvas.create_scene("Scene 2"));
		}
	}
	canvas.shutdown();
	ASSERT_TRUE(next_frame());
	obs_remove_main_render_callback(FrameProbe::draw, &probe);
	probe.canvas.store(nullptr, std::memory_order_release);

	EXPECT_GT(probe.drawn.load(), 0u);
	EXPECT_EQ(canvas.active_scene_source(), nullptr);
	EXPECT_FALSE(canvas.acquire_active_scene_source());
	// No reference taken for a frame outlives it: every source is gone.
	for (size_t i = 0; i < let_go.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_TRUE(nbtest::wait_until(
			[&] {
				OBSSourceAutoRelease alive = obs_weak_source_get_source(let_go[i]);
				return alive == nullptr;
			},
			frame_wait));
	}
}

} // namespace

namespace {

// A slow frame that took the active source just before the canvas lets go of
// the scene collection: when the canvas returns, no frame holds it any more,
// so the host finds nothing of the collection left when it checks.
struct SlowFrame {
	std::atomic<VerticalCanvas *> canvas{nullptr};
	std::atomic<obs_source_t *> watched{nullptr};
	std::atomic<bool> holding{false};
	std::atomic<uint64_t> frames{0};

	static void draw(void *param, uint32_t, uint32_t)
	{
		auto *probe = static_cast<SlowFrame *>(param);
		VerticalCanvas *canvas = probe->canvas.load(std::memory_order_acquire);
		if (canvas) {
			OBSSource source = canvas->acquire_active_scene_source();
			if (source && source.Get() == probe->watched.load()) {
				probe->holding = true;
				// Still drawing when the canvas lets go of the collection,
				// however soon or late that comes: the frame ends only once
				// the canvas no longer hands the source out (or the test
				// stops watching).
				nbtest::wait_until(
					[&] {
						return canvas->active_scene_source() != source.Get() ||
						       probe->canvas.load(std::memory_order_acquire) == nullptr;
					},
					frame_wait);
				source = nullptr;
				probe->holding = false;
			}
		}
		probe->frames++;
	}
};

SlowFrame slow;

} // namespace

TEST(CanvasHandoff, LettingGoOfTheCollectionWaitsForAFrameThatHoldsItsSource)
{
	canvastest::TestScene scene("handoff-collection");
	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "handoff-collection"));

	slow.watched = scene.source();
	slow.canvas.store(&canvas, std::memory_order_release);
	obs_add_main_render_callback(SlowFrame::draw, &slow);
	for (int round = 0; round < 5; round++) {
		SCOPED_TRACE(round);
		ASSERT_TRUE(nbtest::wait_until([&] { return slow.holding.load(); }, frame_wait));
		canvas.detach_sources();
		EXPECT_FALSE(slow.holding.load());
		EXPECT_FALSE(canvas.acquire_active_scene_source());
		canvas.attach_sources();
	}
	// A frame holding the source again ends here.
	slow.canvas.store(nullptr, std::memory_order_release);
	obs_remove_main_render_callback(SlowFrame::draw, &slow);
	canvas.shutdown();
}
