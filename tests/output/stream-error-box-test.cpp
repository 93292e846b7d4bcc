// The boxes the module shows from any thread: queued to the UI thread, never
// piled up, and silenced for good once the host exits or the module unloads,
// with whatever is still queued destroyed at that moment.

#include <memory>
#include <thread>

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include "message-box-watcher.hpp"
#include "obs-host.hpp"
#include "output/stream-error-box.hpp"

using nbtest::HostLog;

namespace {

std::vector<QMessageBox *> visible_boxes()
{
	std::vector<QMessageBox *> boxes;
	for (QWidget *widget : QApplication::topLevelWidgets())
		if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
			boxes.push_back(box);
	return boxes;
}

class Boxes : public ::testing::Test {
protected:
	void SetUp() override { allow_message_boxes(); }
	void TearDown() override
	{
		stop_message_boxes();
		allow_message_boxes();
	}
};

} // namespace

TEST_F(Boxes, BoxesFromOtherThreadsOpenOnTheUiThreadOneAtATime)
{
	bool handled = false;
	std::thread([&handled]() {
		post_stream_error_box("first");
		post_stream_error_box("second");
		post_stream_error_box("third");
		post_to_ui_thread([&handled]() { handled = true; });
	}).join();
	EXPECT_TRUE(visible_boxes().empty()) << "nothing is shown before the UI thread runs its queue";
	ASSERT_TRUE(nbtest::pump_until([&] { return handled; }, std::chrono::seconds(20)));

	// One box, showing the latest text; modal for the user, without an event
	// loop of its own.
	const auto boxes = visible_boxes();
	ASSERT_EQ(boxes.size(), 1u);
	EXPECT_EQ(boxes[0]->windowTitle().toStdString(), "Vertical Canvas — Stream Error");
	EXPECT_EQ(boxes[0]->text().toStdString(), "third");
	EXPECT_EQ(boxes[0]->icon(), QMessageBox::Critical);
	EXPECT_EQ(boxes[0]->windowModality(), Qt::ApplicationModal);
	EXPECT_EQ(boxes[0]->parentWidget(), nullptr);

	// An information box has a title of its own and opens beside it.
	post_information_box("Nimbrel Vertical Canvas", "note");
	ASSERT_TRUE(nbtest::pump_until([] { return visible_boxes().size() == 2; }, std::chrono::seconds(20)));

	// Exiting closes what is open.
	stop_message_boxes();
	EXPECT_TRUE(visible_boxes().empty());
}

TEST_F(Boxes, StoppingDropsWhatIsQueuedAtOnceAndEverythingAfter)
{
	nbtest::MessageBoxWatcher watcher;
	auto token = std::make_shared<int>(0);
	bool ran = false;
	post_to_ui_thread([token, &ran]() { ran = true; });
	post_stream_error_box("queued before the exit");
	EXPECT_EQ(token.use_count(), 2);

	// The queued work is destroyed here, while the module's code is loaded,
	// and never runs.
	stop_message_boxes();
	EXPECT_EQ(token.use_count(), 1);
	EXPECT_TRUE(message_boxes_stopped());

	size_t mark = HostLog::mark();
	post_stream_error_box("after the exit");
	post_to_ui_thread([&ran]() { ran = true; });
	ASSERT_TRUE(nbtest::drain_posted_events());
	EXPECT_FALSE(ran);
	EXPECT_TRUE(watcher.boxes().empty());
	EXPECT_TRUE(HostLog::contains(
		"[nimbrel-obs-vertical] Stream error not shown (OBS is shutting down): after the exit", mark));

	// A new load allows them again.
	allow_message_boxes();
	post_to_ui_thread([&ran]() { ran = true; });
	post_stream_error_box("after a new load");
	ASSERT_TRUE(nbtest::drain_posted_events());
	EXPECT_TRUE(ran);
	ASSERT_EQ(watcher.boxes().size(), 1u);
	EXPECT_EQ(watcher.boxes()[0].text, "after a new load");
	EXPECT_TRUE(watcher.boxes()[0].on_ui_thread);
}
