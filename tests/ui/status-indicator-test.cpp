// The vertical stream in the host window's status bar: its text, theme class
// and tool tip for each state the dock's status line shows, a click, its
// width, and the module's wiring of it beside the dock (a real stream into
// nginx-rtmp included).

#include <vector>

#include <QDockWidget>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <util/platform.h>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "config/dock-placement.hpp"
#include "dock-fixture.hpp"
#include "output/vertical-output.hpp"
#include "plugin/frontend-events.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "rtmp-server.hpp"
#include "ui-test-support.hpp"
#include "ui/layout-audit.hpp"
#include "ui/status-indicator.hpp"
#include "ui/stream-status-line.hpp"
#include "ui/vertical-dock.hpp"

using namespace std::chrono_literals;
using uitest::DockFixture;

namespace {

// A property that was never set reads as an invalid QVariant, whose string is empty, so "" here
// covers both a class never given and one cleared again.
QString theme_class(const QWidget *widget)
{
	return widget->property("class").toString();
}

// Everything but the phase keeps its default; a test then fills in just the fields it wants to see
// in the text, such as started_ns, next_retry_ns or error.
StreamStatus status_of(StreamPhase phase)
{
	StreamStatus s;
	s.phase = phase;
	return s;
}

} // namespace

class StatusIndicatorTest : public DockFixture {
protected:
	StatusIndicator *indicator_in_status_bar() const
	{
		// The search goes by type and object name through the whole status bar and gives null when
		// nothing matches, which the last test relies on once the dock is forgotten.
		return window->statusBar()->findChild<StatusIndicator *>("NimbrelVerticalStatusIndicator");
	}
};

TEST_F(StatusIndicatorTest, TextClassAndTipFollowTheStatus)
{
	// Without a parent and never shown: text, class and tip can be read with no window or layout.
	StatusIndicator indicator;
	EXPECT_EQ(indicator.objectName(), "NimbrelVerticalStatusIndicator");
	// Before any status: off, no class.
	EXPECT_EQ(indicator.text(), "Vertical: Off");
	EXPECT_EQ(theme_class(&indicator), "");
	EXPECT_FALSE(indicator.icon().isNull());

	// One reading of the clock serves both for the stamps in each status and as the "now" they are
	// measured against, so the times in the tips don't depend on how fast the test runs.
	const uint64_t now = os_gettime_ns();
	StreamStatus stopped = status_of(StreamPhase::stopped);
	indicator.showStatus(describe_stream_status(&stopped, now, 0));
	EXPECT_EQ(indicator.text(), "Vertical: Off");
	EXPECT_EQ(theme_class(&indicator), "");
	EXPECT_EQ(indicator.toolTip(), "Vertical stream: Stopped\nClick to show the Vertical Canvas dock");

	StreamStatus connecting = status_of(StreamPhase::connecting);
	indicator.showStatus(describe_stream_status(&connecting, now, 0));
	EXPECT_EQ(indicator.text(), QString::fromUtf8("Vertical: Connecting…"));
	EXPECT_EQ(theme_class(&indicator), "");

	StreamStatus live = status_of(StreamPhase::live);
	// Started 65 s before now, which the tip shows as 1:05. The rate shown is the 804 passed in:
	// 1000000 bytes over 65 s would average about 123 kbps.
	live.started_ns = now - 65ULL * 1000000000ULL;
	live.dropped_frames = 3;
	live.total_bytes = 1000000;
	indicator.showStatus(describe_stream_status(&live, now, 804));
	EXPECT_EQ(indicator.text(), "Vertical: Live, 804 kbps");
	EXPECT_EQ(theme_class(&indicator), "text-success");
	// The dock's whole line in the tip.
	EXPECT_EQ(indicator.toolTip(),
		  QString::fromUtf8("Vertical stream: Live — 804 kbps, 3 dropped, 1:05\nClick to show the Vertical "
				    "Canvas dock"));

	StreamStatus reconnecting = status_of(StreamPhase::reconnecting);
	reconnecting.reconnect_attempt = 2;
	reconnecting.next_retry_ns = now + 3000000000ULL;
	indicator.showStatus(describe_stream_status(&reconnecting, now, 0));
	EXPECT_EQ(indicator.text(), "Vertical: Reconnecting");
	EXPECT_EQ(theme_class(&indicator), "text-warning");
	// Just the start is compared, so how the wait until the next retry is worded stays open.
	EXPECT_TRUE(indicator.toolTip().startsWith(QString::fromUtf8("Vertical stream: Reconnecting — attempt 2")))
		<< indicator.toolTip().toStdString();

	StreamStatus failed = status_of(StreamPhase::failed);
	failed.error = "Could not connect to rtmp://127.0.0.1:1/live: the server refused the connection";
	indicator.showStatus(describe_stream_status(&failed, now, 0));
	EXPECT_EQ(indicator.text(), "Vertical: Error");
	EXPECT_EQ(theme_class(&indicator), "text-danger");
	// The status bar has room for one word, so the tip is where the reason for the failure must be
	// found in full.
	EXPECT_TRUE(indicator.toolTip().contains(QString::fromStdString(failed.error)))
		<< indicator.toolTip().toStdString();

	// Back to stopped: the class goes.
	indicator.showStatus(describe_stream_status(&stopped, now, 0));
	// The previous status left text-danger behind, so a phase without a colour has to clear the
	// class and not merely leave it alone.
	EXPECT_EQ(theme_class(&indicator), "");

	// No output (the runtime being rebuilt): off.
	indicator.showStatus(describe_stream_status(nullptr, now, 0));
	EXPECT_EQ(indicator.text(), "Vertical: Off");
	// The text is the same as for a stopped stream; the tip alone tells "No output" from
	// "Stopped".
	EXPECT_EQ(indicator.toolTip(), "Vertical stream: No output\nClick to show the Vertical Canvas dock");
}

TEST_F(StatusIndicatorTest, AClickRunsItsHandler)
{
	auto *indicator = new StatusIndicator();
	// The status bar becomes the parent here. The delete at the end of the test is still fine,
	// since a QWidget takes itself off its parent when destroyed.
	window->statusBar()->addPermanentWidget(indicator);
	ASSERT_TRUE(uitest::pump_until([&] { return indicator->isVisible(); }));
	int clicks = 0;
	QTest::mouseClick(indicator, Qt::LeftButton);
	// A click before any handler is set must do nothing.
	EXPECT_EQ(clicks, 0);
	indicator->setActivateHandler([&clicks] { clicks++; });
	QTest::mouseClick(indicator, Qt::LeftButton);
	EXPECT_EQ(clicks, 1);
	// A null handler takes the place of the counting one, so the next click must neither count nor
	// try to call it.
	indicator->setActivateHandler(nullptr);
	QTest::mouseClick(indicator, Qt::LeftButton);
	EXPECT_EQ(clicks, 1);
	delete indicator;
}

TEST_F(StatusIndicatorTest, ItsWidthIsWhatItsTextAsksInEveryState)
{
	auto *indicator = new StatusIndicator();
	window->statusBar()->addPermanentWidget(indicator);
	ASSERT_TRUE(uitest::pump_until([&] { return indicator->isVisible(); }));

	const uint64_t now = os_gettime_ns();
	StreamStatus live = status_of(StreamPhase::live);
	live.started_ns = now - 3600ULL * 1000000000ULL;
	StreamStatus failed = status_of(StreamPhase::failed);
	failed.error = "Could not connect: the server refused the connection";
	const StreamStatus stopped = status_of(StreamPhase::stopped);
	const StreamStatus connecting = status_of(StreamPhase::connecting);
	const StreamStatus reconnecting = status_of(StreamPhase::reconnecting);
	// The order makes the text both grow and shrink: "Error" follows the longer "Reconnecting",
	// and the nine-digit rate comes right after it. A width that could only grow would fail at the
	// shorter texts.
	const std::vector<StreamStatusLine> lines = {
		describe_stream_status(&stopped, now, 0),      describe_stream_status(&connecting, now, 0),
		describe_stream_status(&live, now, 7),         describe_stream_status(&live, now, 51000),
		describe_stream_status(&reconnecting, now, 0), describe_stream_status(&failed, now, 0),
		describe_stream_status(&live, now, 123456789)};
	for (const StreamStatusLine &line : lines) {
		indicator->showStatus(line);
		// The status bar lays it out again once its size hint changed.
		EXPECT_TRUE(uitest::pump_until([&] { return indicator->width() == indicator->sizeHint().width(); }))
			<< indicator->text().toStdString() << ": " << indicator->width() << " px, asks "
			<< indicator->sizeHint().width();
		EXPECT_EQ(cut_texts(window->statusBar()), QStringList()) << indicator->text().toStdString();
		// Being as wide as the size hint proves little if the hint itself is too small, so the
		// width is also held against the measured text plus the icon.
		EXPECT_GE(indicator->width(),
			  indicator->fontMetrics().horizontalAdvance(indicator->text()) + indicator->iconSize().width())
			<< indicator->text().toStdString();
	}
	delete indicator;
}

TEST_F(StatusIndicatorTest, RegisteredWithTheDockItFollowsARealStreamAndShowsTheDock)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	uitest::HostScene main("Main");
	main.add_color(uitest::green, 0, 0, 1920, 1080);
	build_runtime("[VerticalCanvas]\nrtmpurl=" + server.server_url() +
		      "\nvideobitrate=800\nencoderpreset=ultrafast\ncanvaswidth=360\ncanvasheight=640\n");
	// The server is later asked to wait for a publish under this same key.
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].stream_key = "indicator"; });
	save_settings(runtime);
	ASSERT_TRUE(canvas()->assign_scene_source("Scene 1", "Main"));

	register_dock(runtime);
	ASSERT_NE(runtime.vertical_dock, nullptr);
	StatusIndicator *indicator = indicator_in_status_bar();
	ASSERT_NE(indicator, nullptr);
	EXPECT_EQ(runtime.status_indicator.data(), indicator);
	EXPECT_TRUE(uitest::pump_until([&] { return indicator->isVisible(); }));
	EXPECT_EQ(indicator->text(), "Vertical: Off");
	EXPECT_EQ(indicator->toolTip(), "Vertical stream: Stopped\nClick to show the Vertical Canvas dock");

	// A click shows the dock the user had closed.
	QDockWidget *frame = find_dock_frame(window.get());
	ASSERT_NE(frame, nullptr);
	// Hiding the frame hides the dock inside it as well, so the click has to bring back the frame,
	// not just the dock.
	frame->hide();
	ASSERT_TRUE(uitest::pump_until([&] { return !runtime.vertical_dock->isVisible(); }));
	QTest::mouseClick(indicator, Qt::LeftButton);
	EXPECT_TRUE(uitest::pump_until([&] { return runtime.vertical_dock->isVisible(); }));
	EXPECT_TRUE(frame->isVisible());

	// Live with the rate, in the theme's colour of success.
	ASSERT_TRUE(output()->start());
	EXPECT_TRUE(server.wait_for_publish("indicator", 30s));
	const QRegularExpression live("^Vertical: Live, ([0-9]+) kbps$");
	EXPECT_TRUE(uitest::pump_until(
		[&] {
			const QRegularExpressionMatch m = live.match(indicator->text());
			// "Live, 0 kbps" fits the pattern too, but doesn't end the wait: a measured rate above
			// zero is needed.
			return m.hasMatch() && m.captured(1).toInt() > 0;
		},
		30s))
		<< indicator->text().toStdString();
	// Read without another wait, so the class has to be in place by the time the new text is seen.
	EXPECT_EQ(theme_class(indicator), "text-success");
	EXPECT_TRUE(indicator->toolTip().startsWith(QString::fromUtf8("Vertical stream: Live — ")))
		<< indicator->toolTip().toStdString();

	// Its server gone: reconnecting, in the theme's colour of warnings.
	server.kill();
	EXPECT_TRUE(uitest::pump_until([&] { return indicator->text() == "Vertical: Reconnecting"; }, 60s))
		<< indicator->text().toStdString();
	EXPECT_EQ(theme_class(indicator), "text-warning");
	// Stopped while it is reconnecting, so this also covers leaving that state for "Off".
	output()->stop();
	EXPECT_TRUE(uitest::pump_until([&] { return indicator->text() == "Vertical: Off"; }, 60s))
		<< indicator->text().toStdString();
	EXPECT_EQ(theme_class(indicator), "");

	// The runtime goes before the main window: the indicator says so and
	// asks nothing of it; forgetting the dock removes it from the status bar.
	destroy_runtime_now();
	// The text already reads "Off" after the stop, so the tip is what shows that the runtime's end
	// was noticed.
	EXPECT_TRUE(uitest::pump_until([&] {
		return indicator->toolTip() == "Vertical stream: No output\nClick to show the Vertical Canvas dock";
	}));
	// A QPointer turns null when its object is destroyed. It is checked with no event loop in
	// between, so forget_dock must delete the indicator at once; the raw pointer must not be used
	// after that call.
	QPointer<StatusIndicator> watched(indicator);
	forget_dock(runtime);
	EXPECT_TRUE(watched.isNull());
	EXPECT_EQ(indicator_in_status_bar(), nullptr);
	EXPECT_EQ(runtime.status_indicator.data(), nullptr);
}
