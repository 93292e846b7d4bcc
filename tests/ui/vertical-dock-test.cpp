// The dock: its widgets, its states with and without a runtime, its list
// rows, every slot through its dialogs and message boxes, and the status line
// against a real stream into nginx-rtmp.

#include <algorithm>
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <obs.hpp>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "config/setting-limits.hpp"
#include "dock-fixture.hpp"
#include "frontend-stub.hpp"
#include "obs-host.hpp"
#include "output/vertical-output.hpp"
#include "output/vertical-recording.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "rtmp-server.hpp"
#include "ui-test-support.hpp"
#include "ui/settings-dialog.hpp"
#include "ui/vertical-dock.hpp"
#include "ui/vertical-preview-widget.hpp"

using namespace std::chrono_literals;
using nbtest::HostLog;
using uitest::DockFixture;

namespace {

// What a modal dialog run by a slot should be answered with.
struct Answer {
	// Compared with the window title of the active modal widget. An input dialog and the warning
	// that follows it may carry the same title, as "Add Scene" does, so one test case can need two
	// answers with equal titles.
	QString title;
	// Text typed into an input dialog (null: none); button pressed.
	QString typed;
	// This and the fields around it have defaults, so an initialiser may leave off its tail:
	// {"Configure Scene"} types nothing and presses OK, while {"Add Scene", "Intro"} types Intro
	// and presses OK.
	QDialogButtonBox::StandardButton button = QDialogButtonBox::Ok;
	// Closes the dialog with the Escape key instead; answer() tests this first, so `button` is
	// then ignored.
	bool escape = false;
};

// Answers one input dialog or message box; what the box said lands in *text.
std::shared_ptr<bool> answer(const Answer &a, QString *text = nullptr)
{
	// The lambda runs later, from a timer inside the dialog's event loop, when a temporary Answer
	// passed by the caller is already gone; hence the copy of `a`. `text` stays a bare pointer, so
	// the caller's QString has to live until the dialog has been answered.
	return uitest::when_modal(uitest::window_titled(a.title), [a, text](QWidget *dialog) {
		if (auto *box = qobject_cast<QMessageBox *>(dialog); box && text)
			*text = box->text();
		// Read before anything is typed, so it shows what the dialog offered: a rename of Intro
		// gives "New name:|Intro", and an add, whose field starts empty, gives "Scene name:|".
		if (auto *input = qobject_cast<QInputDialog *>(dialog); input && text)
			*text = input->labelText() + "|" + input->textValue();
		// isNull() rather than isEmpty(): QString() leaves the field as the dialog filled it,
		// while an empty but non-null string would be typed and clear it.
		if (auto *input = qobject_cast<QInputDialog *>(dialog); input && !a.typed.isNull())
			input->setTextValue(a.typed);
		if (a.escape)
			QTest::keyClick(dialog, Qt::Key_Escape);
		else
			uitest::click_standard_button(dialog, a.button);
	});
}

} // namespace

// Adds nothing to the shared fixture but the suite's name; the dock, the runtime and the lookups
// such as list(), status() and button() come from DockFixture.
class VerticalDockTest : public DockFixture {};

// setRuntime is not called here, so what is checked is what the dock has from its creation alone.
TEST_F(VerticalDockTest, BuildsItsWidgetsWithTheirTextsAndStyles)
{
	build_runtime();
	create_dock();
	EXPECT_EQ(dock->objectName(), "NimbrelVerticalCanvasDock");
	EXPECT_EQ(dock->windowTitle(), "Vertical Canvas");
	// No narrower than its widest button asks, in the theme's font.
	int widest = 0;
	// findChildren searches the whole tree below the dock, so buttons nested in inner containers
	// and hidden ones count towards the widest too.
	for (auto *b : dock->findChildren<QPushButton *>())
		widest = std::max(widest, b->sizeHint().width());
	EXPECT_GE(dock->minimumSizeHint().width(), widest);
	EXPECT_EQ(dock->maximumWidth(), 540);
	EXPECT_EQ(header()->styleSheet(), "font-size: 11px;");
	EXPECT_EQ(header()->alignment(), Qt::AlignCenter);
	EXPECT_EQ(list()->height(), 84);
	EXPECT_EQ(list()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
	EXPECT_EQ(list()->styleSheet(), "QListWidget { font-size: 12px; }");
	struct ButtonCase {
		const char *text;
		const char *tooltip;
	};
	const ButtonCase buttons[] = {
		{"+ Add", "Add a new vertical scene (at most 100)"},
		{"- Remove", "Remove selected scene"},
		{"Rename", "Rename selected scene"},
		{"Assign OBS Scene", "Assign an OBS scene to this vertical slot. Build your 9:16 layout in OBS's scene "
				     "editor -- changes appear live."},
		{"Start", "Start vertical stream"},
		{"Stop", "Stop vertical stream"},
	};
	for (const auto &b : buttons) {
		// A null result has to end the test here, since the next line reads the button's tool tip.
		// The lookup goes by the visible text, so a changed label fails at this point and not at
		// the tool tip.
		QPushButton *found = button(b.text);
		ASSERT_NE(found, nullptr) << b.text;
		EXPECT_EQ(found->toolTip(), b.tooltip);
	}
	// The qualification is needed: the new variable's name is already in scope in its own
	// initialiser and hides the fixture's method, so a plain labels() would refer to the variable
	// itself.
	auto labels = DockFixture::labels();
	// The header, "Scenes", the stream's status and the recording's; the
	// Enhanced Broadcasting note besides them, hidden.
	ASSERT_EQ(labels.size(), 4);
	auto *note = dock->findChild<QLabel *>("nimbrelBroadcastNote");
	ASSERT_NE(note, nullptr);
	EXPECT_TRUE(note->isHidden());
	EXPECT_EQ(note->text(),
		  "Also sent with the main stream (Enhanced Broadcasting's Additional Canvas), from the same "
		  "frames");
	EXPECT_EQ(labels[1]->text(), "Scenes");
	EXPECT_EQ(labels[1]->styleSheet(), "font-size: 11px;");
	ASSERT_NE(preview(), nullptr);
	// The letterbox around the preview is the dock's own background.
	EXPECT_TRUE(preview()->parentWidget()->styleSheet().isEmpty());
	EXPECT_FALSE(preview()->parentWidget()->autoFillBackground());
	// Two levels: the preview lies in a container of its own, and that container is a direct child
	// of the dock.
	EXPECT_EQ(preview()->parentWidget()->parentWidget(), dock.data());
}

TEST_F(VerticalDockTest, StatesBeforeRuntimeAttachedAndDetached)
{
	build_runtime();
	create_dock();

	// Before the module's first setRuntime: the constructor's own state.
	EXPECT_EQ(header()->text(), "Vertical Canvas");
	EXPECT_EQ(list()->count(), 0);
	// This state differs from the detached one below: before the first setRuntime call the scene
	// buttons and Start are enabled and the status reads "Stopped", whereas setRuntime(nullptr,
	// nullptr) disables them and reads "No output".
	for (const char *text : {"+ Add", "- Remove", "Rename", "Assign OBS Scene"})
		EXPECT_TRUE(button(text)->isEnabled()) << text;
	EXPECT_EQ(status()->text(), "Stopped");
	EXPECT_TRUE(button("Start")->isEnabled());
	EXPECT_FALSE(button("Stop")->isEnabled());

	struct Case {
		const char *name;
		bool attached;
		QStringList rows;
		bool scene_buttons;
		const char *header;
		const char *status;
		bool start;
	};
	// The rows run in order on one dock. The third repeats the first after a detach, which shows
	// that detaching leaves nothing behind that would spoil a later attach.
	const Case cases[] = {
		{"attached", true, {QString::fromUtf8("► Scene 1")}, true, "Scene: Scene 1", "Stopped", true},
		{"detached", false, {}, false, "No active scene", "No output", false},
		{"attached again", true, {QString::fromUtf8("► Scene 1")}, true, "Scene: Scene 1", "Stopped", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.attached)
			dock->setRuntime(canvas(), output());
		else
			dock->setRuntime(nullptr, nullptr);
		EXPECT_EQ(row_texts(), c.rows);
		EXPECT_TRUE(button("+ Add")->isEnabled() == c.attached);
		for (const char *text : {"- Remove", "Rename", "Assign OBS Scene"})
			EXPECT_EQ(button(text)->isEnabled(), c.scene_buttons) << text;
		EXPECT_EQ(header()->text(), c.header);
		EXPECT_EQ(status()->text(), c.status);
		EXPECT_EQ(status()->styleSheet(), "font-size: 11px;");
		EXPECT_EQ(button("Start")->isEnabled(), c.start);
		EXPECT_FALSE(button("Stop")->isEnabled());
		// Compares pointers: once detached, the preview must have let go of the canvas and not
		// merely draw nothing from it.
		EXPECT_EQ(preview()->drawnCanvas(), c.attached ? canvas() : nullptr);
	}

	// Detached, every action does nothing and shows nothing.
	dock->setRuntime(nullptr, nullptr);
	// invokeMethod finds the slot by name, so it need not be public, and on the same thread it
	// calls it directly and returns when the slot does. A slot that opened a dialog here would sit
	// in its event loop with no answer queued, so returning at all is part of the check.
	QMetaObject::invokeMethod(dock.data(), "onAddScene");
	QMetaObject::invokeMethod(dock.data(), "onConfigureScene");
	QMetaObject::invokeMethod(dock.data(), "onStartClicked");
	EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
	EXPECT_EQ(list()->count(), 0);
	EXPECT_EQ(status()->text(), "No output");

	// The header slot, connected to nothing, still says what it is given.
	QMetaObject::invokeMethod(dock.data(), "onActiveSceneChanged", Q_ARG(QString, "Outro"));
	EXPECT_EQ(header()->text(), "Scene: Outro");
	// An empty name is the slot's way of hearing that no scene is active, so it must not produce
	// "Scene: " with nothing after it.
	QMetaObject::invokeMethod(dock.data(), "onActiveSceneChanged", Q_ARG(QString, ""));
	EXPECT_EQ(header()->text(), "No active scene");
}

TEST_F(VerticalDockTest, RowsMarkTheActiveSceneAndCarryPlainNames)
{
	uitest::HostScene main("Main");
	build_runtime();
	ASSERT_TRUE(canvas()->rename_scene("Scene 1", "Intro"));
	ASSERT_TRUE(canvas()->create_scene("Outro"));
	ASSERT_TRUE(canvas()->assign_scene_source("Intro", "Main"));
	ASSERT_TRUE(canvas()->set_active_scene("Intro"));
	create_dock();
	dock->setRuntime(canvas(), output());

	// The row format: the active scene starts with the arrow and a space, another one with a
	// single space, and an assigned OBS scene follows in brackets. "Intro" assigned to "Main" and
	// active therefore reads "► Intro [Main]".
	EXPECT_EQ(row_texts(), QStringList({QString::fromUtf8("► Intro [Main]"), " Outro"}));
	// The plain name is kept apart from the decorated text. Code that needs a scene's name must
	// take it from there, because the row text changes with the active scene and the assignment.
	EXPECT_EQ(row_names(), QStringList({"Intro", "Outro"}));
	EXPECT_EQ(list()->currentRow(), 0);
	EXPECT_EQ(list()->item(0)->font().weight(), QFont::Bold);
	EXPECT_NE(list()->item(1)->font().weight(), QFont::Bold);
	EXPECT_EQ(header()->text(), "Scene: Intro");

	// A click makes a scene active; nothing is saved for that alone.
	mark_unsaved();
	// visualItemRect answers in the viewport's coordinates, which is why the click below goes to
	// the viewport and not to the list itself.
	QRect rect = list()->visualItemRect(list()->item(1));
	QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
	EXPECT_EQ(canvas()->active_scene_name(), "Outro");
	EXPECT_EQ(row_texts(), QStringList({" Intro [Main]", QString::fromUtf8("► Outro")}));
	EXPECT_EQ(header()->text(), "Scene: Outro");
	EXPECT_FALSE(was_saved());

	// The active row clicked again: active again, the list rebuilt.
	rect = list()->visualItemRect(list()->item(1));
	// The rectangle was taken afresh because the first click rebuilt the rows. Item pointers and
	// rectangles from before a click must not be used after it.
	QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
	EXPECT_EQ(canvas()->active_scene_name(), "Outro");
	EXPECT_EQ(list()->currentRow(), 1);

	// An assigned OBS scene that has gone from the host keeps its suffix.
	obs_source_remove(obs_scene_get_source(main.scene()));
	dock->refreshSceneList();
	// value(0) yields an empty string if the list has no rows, so a failure shows up as a failed
	// comparison and not as an out-of-range access.
	EXPECT_EQ(row_texts().value(0), " Intro [Main]");

	// No scenes at all.
	ASSERT_TRUE(canvas()->remove_scene("Intro"));
	ASSERT_TRUE(canvas()->remove_scene("Outro"));
	dock->refreshSceneList();
	EXPECT_EQ(list()->count(), 0);
	// Having no scenes is not the same as being detached: there is still a canvas to add to, so "+
	// Add" stays enabled while the buttons that act on a selected scene do not.
	EXPECT_TRUE(button("+ Add")->isEnabled());
	for (const char *text : {"- Remove", "Rename", "Assign OBS Scene"})
		EXPECT_FALSE(button(text)->isEnabled()) << text;
	EXPECT_EQ(header()->text(), "No active scene");
}

TEST_F(VerticalDockTest, AddAndRenameThroughTheirInputDialogs)
{
	build_runtime();
	create_dock();
	dock->setRuntime(canvas(), output());
	ASSERT_TRUE(canvas()->create_scene("Outro"));
	dock->refreshSceneList();

	struct Case {
		const char *name;
		const char *slot;
		// Row numbers follow the canvas order: with "Scene 1", "Outro" and "Intro", row 2 is
		// Intro.
		int select_row; // -1: no current row
		Answer answer;
		std::vector<std::string> scenes; // afterwards, in canvas order
		// Null, not just empty, means that no warning is expected; the loop then queues no answer
		// for one.
		QString box;                     // warning text, or null for none
		bool saved;
		// Null leaves the prompt unchecked. Otherwise it is the label and the initial text joined
		// by "|", as answer() reports them.
		QString prompt; // the input dialog's label and initial text
	};
	// The warning quotes the name as typed, blanks included, although the comparison is made on
	// the trimmed name: "  Intro  " collides with "Intro" and is shown with its two blanks on
	// either side.
	const QString dup_intro = "A scene named \"  Intro  \" already exists.";
	const QString dup_outro = "A scene named \" Outro \" already exists.";
	// The cases share one canvas and depend on their order. The first creates Intro, the second
	// collides with it, the rename cases select it as row 2, and the last turns it into Finale. A
	// case that is moved or added changes the expected scenes of those after it.
	const Case cases[] = {
		{"add trims",
		 "onAddScene",
		 0,
		 {"Add Scene", "  Intro  "},
		 {"Scene 1", "Outro", "Intro"},
		 {},
		 true,
		 "Scene name:|"},
		{"add a taken name",
		 "onAddScene",
		 0,
		 {"Add Scene", "  Intro  "},
		 {"Scene 1", "Outro", "Intro"},
		 dup_intro,
		 false,
		 "Scene name:|"},
		{"add blank", "onAddScene", 0, {"Add Scene", "   "}, {"Scene 1", "Outro", "Intro"}, {}, false, {}},
		{"add cancelled",
		 "onAddScene",
		 0,
		 {"Add Scene", "Extra", QDialogButtonBox::Cancel},
		 {"Scene 1", "Outro", "Intro"},
		 {},
		 false,
		 {}},
		{"rename to itself",
		 "onRenameScene",
		 2,
		 {"Rename Scene", "Intro"},
		 {"Scene 1", "Outro", "Intro"},
		 {},
		 false,
		 "New name:|Intro"},
		{"rename to blank",
		 "onRenameScene",
		 2,
		 {"Rename Scene", "  "},
		 {"Scene 1", "Outro", "Intro"},
		 {},
		 false,
		 {}},
		{"rename cancelled",
		 "onRenameScene",
		 2,
		 {"Rename Scene", "Other", QDialogButtonBox::Cancel},
		 {"Scene 1", "Outro", "Intro"},
		 {},
		 false,
		 {}},
		{"rename to a taken name",
		 "onRenameScene",
		 2,
		 {"Rename Scene", " Outro "},
		 {"Scene 1", "Outro", "Intro"},
		 dup_outro,
		 false,
		 {}},
		{"rename trims",
		 "onRenameScene",
		 2,
		 {"Rename Scene", " Finale "},
		 {"Scene 1", "Outro", "Finale"},
		 {},
		 true,
		 {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		list()->setCurrentRow(c.select_row);
		// Resets the fixture's record of saving, so that was_saved() below speaks for this case's
		// slot alone and not for an earlier case.
		mark_unsaved();
		QString prompt, box_text;
		// Answers have to be queued before the slot is invoked: invokeMethod does not return until
		// the slot's dialogs are closed, so nothing after it could answer them.
		auto input = answer(c.answer, &prompt);
		std::shared_ptr<bool> box;
		// The warning comes under the same title as the input dialog, hence a second answer with
		// that title and with nothing to type.
		if (!c.box.isNull())
			box = answer({c.answer.title, QString(), QDialogButtonBox::Ok}, &box_text);
		// A scene added opens the Assign dialog for it.
		std::shared_ptr<bool> assign;
		// Among the cases only "add trims" both adds and saves, so the title can name Intro
		// outright. Cancelling the Assign dialog does not undo the add: the scene stays and the
		// case still expects a save.
		if (c.saved && std::string(c.slot) == "onAddScene")
			assign = answer(
				{QString::fromUtf8("Assign OBS Scene — Intro"), QString(), QDialogButtonBox::Cancel});
		QMetaObject::invokeMethod(dock.data(), c.slot);
		EXPECT_TRUE(*input);
		if (assign)
			EXPECT_TRUE(*assign);
		if (!c.prompt.isNull())
			EXPECT_EQ(prompt, c.prompt);
		if (box) {
			EXPECT_TRUE(*box);
			EXPECT_EQ(box_text, c.box);
		}
		EXPECT_EQ(canvas()->scene_names(), c.scenes);
		EXPECT_EQ(row_names().size(), static_cast<int>(c.scenes.size()));
		EXPECT_EQ(was_saved(), c.saved);
		// The saved text is searched for "=" followed by the name, such as "=Finale", so that the
		// name has to begin a stored value and cannot merely occur somewhere in the file.
		if (c.saved)
			for (const auto &name : c.scenes)
				EXPECT_NE(saved_global().find("=" + name), std::string::npos) << name;
		EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
	}
}

TEST_F(VerticalDockTest, RemoveAndAssignThroughTheirDialogs)
{
	uitest::HostScene main("Main");
	uitest::HostScene camera("Camera");
	// The names the stubbed frontend reports are what the Assign dialog lists, in this order,
	// after its own "(None)" row. The HostScene objects above make scenes of the same names exist
	// in libobs.
	nbtest::frontend::set_scene_names({"Main", "Camera"});
	build_runtime();
	create_dock();
	ASSERT_TRUE(canvas()->create_scene("Outro"));
	dock->setRuntime(canvas(), output());

	// No current row: Remove and Rename do nothing, Assign says why.
	list()->setCurrentRow(-1);
	// Neither slot may open a dialog here, as no answer is queued for one. The unchanged scene
	// list then shows that they did not fall back to some other row.
	QMetaObject::invokeMethod(dock.data(), "onRemoveScene");
	QMetaObject::invokeMethod(dock.data(), "onRenameScene");
	EXPECT_EQ(canvas()->scene_names(), std::vector<std::string>({"Scene 1", "Outro"}));
	QString text;
	auto info = answer({"Configure Scene"}, &text);
	QMetaObject::invokeMethod(dock.data(), "onConfigureScene");
	EXPECT_TRUE(*info);
	EXPECT_EQ(text, "Select a scene from the list first.");

	struct Case {
		const char *name;
		const char *slot;
		int select_row;
		std::function<void(QWidget *)> act; // on the dialog the slot opens
		QString title;
		std::vector<std::string> scenes;
		std::string outro_source;
		bool saved;
	};
	// Returns a closure that holds the button by value, because it is stored in a Case and runs
	// long after press() has returned.
	auto press = [](QDialogButtonBox::StandardButton b) {
		return [b](QWidget *d) {
			uitest::click_standard_button(d, b);
		};
	};
	// Picks a row of the Assign dialog and accepts it. Row 0 is "(None)", 1 is Main and 2 is
	// Camera, so pick(2) assigns Camera and pick(0) takes the assignment away.
	auto pick = [](int row) {
		return [row](QWidget *d) {
			d->findChild<QListWidget *>()->setCurrentRow(row);
			uitest::click_standard_button(d, QDialogButtonBox::Ok);
		};
	};
	// State carries over from case to case. "assign the same again" presses OK without touching
	// the list and still expects Camera, so the dialog must open with the current source selected;
	// accepting it unchanged counts as a save. "remove confirmed" has to come last, since it takes
	// away the scene the others work on.
	const Case cases[] = {
		{"assign cancelled",
		 "onConfigureScene",
		 1,
		 press(QDialogButtonBox::Cancel),
		 "Assign OBS Scene — Outro",
		 {"Scene 1", "Outro"},
		 "",
		 false},
		{"assign Camera",
		 "onConfigureScene",
		 1,
		 pick(2),
		 QString::fromUtf8("Assign OBS Scene — Outro"),
		 {"Scene 1", "Outro"},
		 "Camera",
		 true},
		{"assign the same again",
		 "onConfigureScene",
		 1,
		 press(QDialogButtonBox::Ok),
		 QString::fromUtf8("Assign OBS Scene — Outro"),
		 {"Scene 1", "Outro"},
		 "Camera",
		 true},
		{"assign none",
		 "onConfigureScene",
		 1,
		 pick(0),
		 QString::fromUtf8("Assign OBS Scene — Outro"),
		 {"Scene 1", "Outro"},
		 "",
		 true},
		{"remove cancelled",
		 "onRemoveScene",
		 1,
		 press(QDialogButtonBox::Cancel),
		 "Remove Scene",
		 {"Scene 1", "Outro"},
		 "",
		 false},
		{"remove closed",
		 "onRemoveScene",
		 1,
		 [](QWidget *d) { QTest::keyClick(d, Qt::Key_Escape); },
		 "Remove Scene",
		 {"Scene 1", "Outro"},
		 "",
		 false},
		{"remove confirmed",
		 "onRemoveScene",
		 1,
		 press(QDialogButtonBox::Yes),
		 "Remove Scene",
		 {"Scene 1"},
		 "",
		 true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Rebuilds the rows from the canvas so that row 1 is Outro, whatever the previous case did
		// to the list or its selection.
		dock->refreshSceneList();
		list()->setCurrentRow(c.select_row);
		mark_unsaved();
		QString box_text;
		QStringList choices;
		// Capturing by reference is fine for these locals because the dialog is opened and closed
		// within the invokeMethod call below, while they are still alive.
		auto done = uitest::when_modal([&](QWidget *w) { return w->windowTitle() == c.title; },
					       [&](QWidget *d) {
						       if (auto *box = qobject_cast<QMessageBox *>(d))
							       box_text = box->text();
						       // Only the Assign dialog has a list. Its rows are collected before
						       // the case acts on it, since acting closes the dialog.
						       if (auto *scenes = d->findChild<QListWidget *>())
							       for (int r = 0; r < scenes->count(); r++)
								       choices << scenes->item(r)->text();
						       c.act(d);
					       });
		QMetaObject::invokeMethod(dock.data(), c.slot);
		// Fatal on purpose of order: if the dialog never came, the canvas is not in the state the
		// next case builds on.
		ASSERT_TRUE(*done);
		if (std::string(c.slot) == "onRemoveScene")
			EXPECT_EQ(box_text, "Remove scene \"Outro\"? This cannot be undone.");
		else
			EXPECT_EQ(choices, QStringList({"(None)", "Main", "Camera"}));
		EXPECT_EQ(canvas()->scene_names(), c.scenes);
		// After the confirmed removal only "Scene 1" is left, so there is no Outro whose source or
		// row could be compared.
		if (c.scenes.size() > 1) {
			EXPECT_EQ(canvas()->scene_source("Outro"), c.outro_source);
			// With no source the row is " Outro", with Camera it is " Outro [Camera]". The leading
			// space stays throughout, because Scene 1 remains the active scene.
			EXPECT_EQ(row_texts().value(1),
				  " Outro" + (c.outro_source.empty()
						      ? QString()
						      : " [" + QString::fromStdString(c.outro_source) + "]"));
		}
		EXPECT_EQ(was_saved(), c.saved);
	}
}

TEST_F(VerticalDockTest, StartStopAndTheStatusLineFollowARealStream)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	uitest::HostScene main("Main");
	main.add_color(uitest::green, 0, 0, 1920, 1080);
	build_runtime("[VerticalCanvas]\nrtmpurl=" + server.server_url() +
		      "\nvideobitrate=800\nencoderpreset=ultrafast\ncanvaswidth=360\ncanvasheight=640\n");
	// The stream key goes in through the settings, and save_settings passes it on to the runtime,
	// before the dock is attached and Start is pressed.
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].stream_key = "dock"; });
	save_settings(runtime);
	ASSERT_TRUE(canvas()->assign_scene_source("Scene 1", "Main"));
	create_dock();
	dock->setRuntime(canvas(), output());

	// Connecting until the connection is made, then live with the rate, the
	// dropped frames and the running time.
	button("Start")->click();
	EXPECT_TRUE(output()->active());
	const QString first = status()->text();
	// Either text is right: the server is on this machine, so the connection may already be made
	// by the time the label is read. The branches below check the style that belongs to whichever
	// was seen.
	EXPECT_TRUE(first == QString::fromUtf8("Connecting…") || first.startsWith(QString::fromUtf8("Live — ")))
		<< first.toStdString();
	if (first.startsWith(QString::fromUtf8("Live — "))) {
		EXPECT_EQ(status()->styleSheet(), "font-size: 11px; font-weight: bold;");
		EXPECT_EQ(status()->property("class").toString(), "text-success");
	} else {
		EXPECT_EQ(status()->styleSheet(), "font-size: 11px; color: palette(link); font-weight: bold;");
		EXPECT_EQ(status()->property("class").toString(), "");
	}
	EXPECT_FALSE(button("Start")->isEnabled());
	EXPECT_TRUE(button("Stop")->isEnabled());
	EXPECT_TRUE(server.wait_for_publish("dock", 30s));
	// Matches, for example, "Live — 812 kbps, 0 dropped, 0:07". The anchors make the pattern cover
	// the whole line, and the seconds always have two digits while the minutes may grow.
	const QRegularExpression live(QString::fromUtf8("^Live — ([0-9]+) kbps, ([0-9]+) dropped, ([0-9]+:[0-9]{2})$"));
	EXPECT_TRUE(uitest::pump_until(
		[&] {
			// A matching line with 0 kbps is not enough: the wait goes on until a tick has
			// measured bytes really sent.
			const QRegularExpressionMatch m = live.match(status()->text());
			return m.hasMatch() && m.captured(1).toInt() > 0;
		},
		30s))
		<< status()->text().toStdString();
	EXPECT_EQ(output()->status().phase, StreamPhase::live);
	EXPECT_GT(output()->status().total_bytes, 0u);
	// Live in the theme's colour of success.
	EXPECT_EQ(status()->styleSheet(), "font-size: 11px; font-weight: bold;");
	EXPECT_EQ(status()->property("class").toString(), "text-success");

	// Saving the settings meanwhile does not interrupt the stream.
	auto saved = uitest::when_modal(uitest::window_titled(QString::fromUtf8("Vertical Canvas — Settings")),
					[](QWidget *d) { uitest::click_standard_button(d, QDialogButtonBox::Save); });
	// Runs the dialog to its end, with the answer queued above pressing Save. The key, server and
	// encoder settings are unchanged, so the output must stay active and the dock must still read
	// "Live".
	open_settings_dialog(nullptr, [this] { save_settings(runtime); });
	EXPECT_TRUE(*saved);
	EXPECT_TRUE(output()->active());
	EXPECT_TRUE(status()->text().startsWith(QString::fromUtf8("Live — "))) << status()->text().toStdString();

	// The host stops an output asynchronously: a tick shortly after shows it.
	button("Stop")->click();
	// Waits on the dock's own text and not on the output, so it also proves that the dock noticed
	// the end by itself. The output's state is checked only afterwards.
	EXPECT_TRUE(uitest::pump_until([&] { return status()->text() == "Stopped"; }, 60s));
	EXPECT_FALSE(output()->active());
	EXPECT_EQ(status()->styleSheet(), "font-size: 11px;");
	EXPECT_EQ(status()->property("class").toString(), "");
	EXPECT_TRUE(button("Start")->isEnabled());
	EXPECT_FALSE(button("Stop")->isEnabled());

	// A stream that ends without the dock: the next tick shows it. Before
	// that its server goes away: reconnecting, in the theme's colour of
	// warnings.
	button("Start")->click();
	ASSERT_TRUE(output()->active());
	ASSERT_NE(status()->text(), "Stopped");
	// The stream must be live before the server is killed. A server lost during the first
	// connection would be a failed start, as in the refused-connection test, and the status would
	// never read "Reconnecting".
	ASSERT_TRUE(uitest::pump_until([&] { return output()->status().phase == StreamPhase::live; }, 30s));
	server.kill();
	EXPECT_TRUE(uitest::pump_until(
		[&] { return status()->text().startsWith(QString::fromUtf8("Reconnecting — ")); }, 60s))
		<< status()->text().toStdString();
	EXPECT_EQ(status()->styleSheet(), "font-size: 11px; font-weight: bold;");
	EXPECT_EQ(status()->property("class").toString(), "text-warning");
	// Stops the output behind the dock's back, without its Stop button and while it is still
	// reconnecting, so only the dock's periodic look at the output can bring the label to
	// "Stopped".
	output()->stop();
	EXPECT_TRUE(uitest::pump_until([&] { return status()->text() == "Stopped"; }, 60s));
	EXPECT_TRUE(button("Start")->isEnabled());
	EXPECT_FALSE(button("Stop")->isEnabled());
}

TEST_F(VerticalDockTest, AConnectionThatFailsNamesItsCauseInTheStatusLineAndInABox)
{
	// Nothing listens on the port: the connection is refused.
	const int port = nbtest::free_tcp_port();
	uitest::HostScene main("Main");
	main.add_color(uitest::green, 0, 0, 1920, 1080);
	build_runtime("[VerticalCanvas]\nrtmpurl=rtmp://127.0.0.1:" + std::to_string(port) +
		      "/live\nvideobitrate=800\nencoderpreset=ultrafast\ncanvaswidth=360\ncanvasheight=640\n");
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].stream_key = "refused"; });
	save_settings(runtime);
	ASSERT_TRUE(canvas()->assign_scene_source("Scene 1", "Main"));
	create_dock();
	dock->setRuntime(canvas(), output());

	const QString why =
		QString::fromUtf8("Connection refused — check the server URL and that the server is running");
	QString box_text;
	// Queued before Start because the box comes from the event loop once the connection has
	// failed, which happens during the waiting below.
	auto closed =
		uitest::when_modal(uitest::message_box_titled("Vertical Canvas — Stream Error"), [&](QWidget *box) {
			box_text = qobject_cast<QMessageBox *>(box)->text();
			uitest::click_standard_button(box, QDialogButtonBox::Ok);
		});
	button("Start")->click();
	// The click itself only begins the attempt; the refusal arrives later, so the text has to be
	// waited for while events are processed.
	EXPECT_TRUE(uitest::pump_until([&] { return status()->text() == why; }, 30s)) << status()->text().toStdString();
	EXPECT_EQ(output()->status().phase, StreamPhase::failed);
	EXPECT_TRUE(button("Start")->isEnabled());
	EXPECT_FALSE(button("Stop")->isEnabled());
	// The status line and the box are separate effects of the same failure, so the box gets a wait
	// of its own before its text is compared with the line's.
	ASSERT_TRUE(uitest::pump_until([&] { return *closed; }, 30s));
	EXPECT_EQ(box_text, why);
}

TEST_F(VerticalDockTest, AStartThatCannotHappenSaysWhyInTheStatusLineAndInABox)
{
	const struct {
		const char *profile;
		const char *why;
	} cases[] = {
		{"[VerticalCanvas]\nrtmpurl=\n",
		 "Not started — no server URL set (Tools → Nimbrel Vertical Streaming Settings)"},
		{"[VerticalCanvas]\nrtmpurl=rtmp://127.0.0.1:1/live\n",
		 "Not started — no stream key set for the RTMP server (Tools → Nimbrel Vertical Streaming Settings)"},
		{"[VerticalCanvas]\nrtmpurl=file:///tmp/x\nstreamkey=k\n",
		 "Not started — the server URL is not an rtmp://, rtmps:// or srt:// address with a host (Tools → "
		 "Nimbrel Vertical Streaming Settings)"},
	};
	// One dock serves the whole loop while the runtime is replaced beneath it, so a message left
	// over from one profile would show up in the next.
	create_dock();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.profile);
		destroy_runtime_now();
		build_runtime(c.profile);
		dock->setRuntime(canvas(), output());
		QString box_text;
		auto closed = uitest::when_modal(uitest::message_box_titled("Vertical Canvas — Stream Error"),
						 [&](QWidget *box) {
							 box_text = qobject_cast<QMessageBox *>(box)->text();
							 uitest::click_standard_button(box, QDialogButtonBox::Ok);
						 });
		// Marks the log just before the click, so that the counts below cover this attempt only
		// and not the earlier cases.
		size_t mark = HostLog::mark();
		button("Start")->click();
		EXPECT_EQ(HostLog::count("Dock: failed to start vertical output", mark), 1u);
		// The settings are checked before an encoder is tried: a start that cannot succeed must
		// not get as far as creating one.
		EXPECT_FALSE(HostLog::contains("Trying vertical output encoder", mark));
		// Read straight after the click with no events processed in between: this refusal is
		// reported synchronously, unlike a connection that fails later.
		EXPECT_EQ(status()->text(), QString::fromUtf8(c.why));
		// In the theme's colour of errors.
		EXPECT_EQ(status()->styleSheet(), "font-size: 11px; font-weight: bold;");
		EXPECT_EQ(status()->property("class").toString(), "text-danger");
		// One line of its font, the whole text in its tool tip when the
		// line cuts it short: nothing below it moves.
		EXPECT_FALSE(status()->wordWrap());
		EXPECT_EQ(status()->toolTip(), QString::fromUtf8(c.why));
		// Equal minimum and maximum mean a fixed height, so even the longest of these messages
		// cannot make the line taller.
		EXPECT_EQ(status()->minimumHeight(), status()->maximumHeight());
		EXPECT_EQ(status()->height(), status()->fontMetrics().height());
		EXPECT_TRUE(button("Start")->isEnabled());
		EXPECT_FALSE(button("Stop")->isEnabled());
		ASSERT_TRUE(uitest::pump_until([&] { return *closed; }));
		EXPECT_EQ(box_text, QString::fromUtf8(c.why));
		EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

		// The line stays, tick after tick, until new settings arrive.
		QMetaObject::invokeMethod(dock.data(), "onStatusTick");
		// The slot was called by hand, so the check does not depend on the timer. The output is
		// idle at this point, and a tick that went by that alone would replace the reason with
		// "Stopped".
		EXPECT_EQ(status()->text(), QString::fromUtf8(c.why));
		// An empty configuration could not start either, but it is a new one, and that is what
		// clears the old reason. The dock learns of it on a later tick, hence the wait.
		output()->update_config(OutputConfig{});
		uitest::pump_until([&] { return status()->text() == "Stopped"; });
		EXPECT_EQ(status()->text(), "Stopped");
		EXPECT_EQ(status()->styleSheet(), "font-size: 11px;");
		EXPECT_EQ(status()->property("class").toString(), "");
	}
}

TEST_F(VerticalDockTest, RuntimeTornDownWhileADialogIsOpenLeavesTheDockSafe)
{
	build_runtime();
	create_dock();
	dock->setRuntime(canvas(), output());
	list()->setCurrentRow(0);

	// The user types a name while the runtime goes away (a profile change
	// handled from the dialog's own event loop), then presses OK.
	struct Case {
		const char *slot;
		const char *title;
	};
	for (const Case &c : {Case{"onAddScene", "Add Scene"}, Case{"onRenameScene", "Rename Scene"},
			      Case{"onConfigureScene", "Assign OBS Scene"}, Case{"onRemoveScene", "Remove Scene"}}) {
		SCOPED_TRACE(c.slot);
		// The previous case tore its runtime down from inside the dialog, so each case builds and
		// attaches a fresh one and selects its first scene again.
		destroy_runtime_now();
		build_runtime();
		dock->setRuntime(canvas(), output());
		list()->setCurrentRow(0);
		// A prefix and not the full title, because the Assign dialog appends the scene's name to
		// it: "Assign OBS Scene — Scene 1".
		auto done = uitest::when_modal([&](QWidget *w) { return w->windowTitle().startsWith(c.title); },
					       [&](QWidget *d) {
						       // The slot that opened the dialog is still on the call stack here,
						       // waiting for it to close. Any canvas pointer it took beforehand is
						       // dead from now on, so a slot has to look up the runtime again
						       // after its dialog returns.
						       destroy_runtime_now();
						       if (auto *input = qobject_cast<QInputDialog *>(d))
							       input->setTextValue("Late");
						       // The removal question is a message box answered with Yes; the
						       // other three dialogs are accepted with OK. Accepting matters,
						       // since a cancelled dialog would never reach the code that uses the
						       // runtime.
						       uitest::click_standard_button(d, qobject_cast<QMessageBox *>(d)
												? QDialogButtonBox::Yes
												: QDialogButtonBox::Ok);
					       });
		QMetaObject::invokeMethod(dock.data(), c.slot);
		ASSERT_TRUE(*done);
		// The accepted answer must come to nothing: the dock shows its detached state, and the
		// typed "Late" appears in no row.
		EXPECT_EQ(list()->count(), 0);
		EXPECT_EQ(status()->text(), "No output");
		EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
	}
}

// A new user's first scene: "+ Add" goes on to the Assign dialog for it, the
// new scene is the one the canvas shows while none shows anything, and each
// pick shows on the canvas before OK; Cancel puts back what was there.
TEST_F(VerticalDockTest, TheAssignDialogsFollowBoxMakesTheSceneFollowItsObsScene)
{
	uitest::HostScene main("Main");
	uitest::HostScene camera("Camera");
	nbtest::frontend::set_scene_names({"Main", "Camera"});
	build_runtime();
	create_dock();
	ASSERT_TRUE(canvas()->create_scene("Outro"));
	dock->setRuntime(canvas(), output());

	// Each step: the box as the dialog opens, then the row picked and the
	// box ticked or not, and what the vertical scene follows after OK.
	struct Step {
		const char *name;
		bool shown_ticked;
		int pick_row;
		bool tick;
		std::string follows;
	};
	// Each step opens on what the one before left. After Camera was ticked the box must open
	// ticked; after Main was taken unticked it must open clear, and the scene follows nothing
	// although it is still assigned to Main.
	const Step steps[] = {
		{"Camera, followed", false, 2, true, "Camera"},
		{"opened again: ticked; Main, not followed", true, 1, false, ""},
		{"opened again: not ticked", false, 1, false, ""},
	};
	for (const Step &step : steps) {
		SCOPED_TRACE(step.name);
		dock->refreshSceneList();
		list()->setCurrentRow(1);
		// Starts as the opposite of what is expected, so the comparison below can only pass if the
		// dialog was really opened and its box read.
		bool shown_ticked = !step.shown_ticked;
		auto done = uitest::when_modal(uitest::window_titled(QString::fromUtf8("Assign OBS Scene — Outro")),
					       [&](QWidget *d) {
						       auto *follow = d->findChild<QCheckBox *>();
						       ASSERT_NE(follow, nullptr);
						       shown_ticked = follow->isChecked();
						       d->findChild<QListWidget *>()->setCurrentRow(step.pick_row);
						       follow->setChecked(step.tick);
						       uitest::click_standard_button(d, QDialogButtonBox::Ok);
					       });
		QMetaObject::invokeMethod(dock.data(), "onConfigureScene");
		ASSERT_TRUE(*done);
		EXPECT_EQ(shown_ticked, step.shown_ticked);
		// scene_follow gives the name of the OBS scene being followed, or an empty string when the
		// assignment is a fixed one.
		EXPECT_EQ(canvas()->scene_follow("Outro"), step.follows);
	}
}

TEST_F(VerticalDockTest, AddOpensAssignForTheNewSceneWhichShowsEachPickLive)
{
	uitest::HostScene main("Main");
	uitest::HostScene camera("Camera");
	nbtest::frontend::set_scene_names({"Main", "Camera"});
	build_runtime();
	create_dock();
	dock->setRuntime(canvas(), output());
	// The starting point matters: the active scene shows nothing, which is the condition for a
	// newly added scene to become the active one.
	ASSERT_TRUE(canvas()->scene_source("Scene 1").empty());

	struct Seen {
		bool opened = false;
		std::string active;
		std::string after_main;
		std::string after_camera;
		bool shows_camera = false;
	};
	// Shared with the callback by value, so the record outlives this function's locals for as long
	// as a pending callback may write to it.
	auto seen = std::make_shared<Seen>();
	// Queues an answer to Intro's Assign dialog that picks Main, then Camera, notes the canvas
	// after each pick, and closes with `last`. The record is cleared first, so a second run cannot
	// pass on the first one's results.
	auto run = [&](QDialogButtonBox::StandardButton last) {
		*seen = Seen();
		return uitest::when_modal(uitest::window_titled(QString::fromUtf8("Assign OBS Scene — Intro")),
					  [this, seen, last, &camera](QWidget *d) {
						  seen->opened = true;
						  seen->active = canvas()->active_scene_name();
						  auto *rows = d->findChild<QListWidget *>();
						  // Only the selection changes; OK has not been pressed. The source read
						  // on the next line is therefore the live preview of the pick and not the
						  // accepted result.
						  rows->setCurrentRow(1);
						  seen->after_main = canvas()->scene_source("Intro");
						  rows->setCurrentRow(2);
						  seen->after_camera = canvas()->scene_source("Intro");
						  // Compares the source itself and not its name: what the canvas would
						  // draw must be the very source behind the Camera scene.
						  OBSSource shown = canvas()->acquire_active_scene_source();
						  seen->shows_camera =
							  shown && shown.Get() == obs_scene_get_source(camera.scene());
						  uitest::click_standard_button(d, last);
					  });
	};

	auto name = answer({"Add Scene", "Intro"});
	// Both answers are queued before the slot runs, because onAddScene opens the name dialog and
	// the Assign dialog one after the other within a single call.
	auto cancelled = run(QDialogButtonBox::Cancel);
	QMetaObject::invokeMethod(dock.data(), "onAddScene");
	EXPECT_TRUE(*name);
	ASSERT_TRUE(*cancelled);
	EXPECT_EQ(seen->active, "Intro");
	EXPECT_EQ(seen->after_main, "Main");
	EXPECT_EQ(seen->after_camera, "Camera");
	EXPECT_TRUE(seen->shows_camera);
	// Cancelled: the new scene shows nothing again, and stays the one shown.
	EXPECT_EQ(canvas()->scene_source("Intro"), "");
	EXPECT_EQ(canvas()->active_scene_name(), "Intro");
	// The new scene is also the selected row after the cancel, with its plain name stored under
	// Qt::UserRole.
	ASSERT_NE(list()->currentItem(), nullptr);
	EXPECT_EQ(list()->currentItem()->data(Qt::UserRole).toString(), "Intro");
	EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

	// Assign again, kept with OK.
	auto kept = run(QDialogButtonBox::Ok);
	QMetaObject::invokeMethod(dock.data(), "onConfigureScene");
	ASSERT_TRUE(*kept);
	EXPECT_EQ(seen->after_camera, "Camera");
	EXPECT_EQ(canvas()->scene_source("Intro"), "Camera");

	// A scene added while the canvas shows a picture leaves it shown.
	auto second = answer({"Add Scene", "Outro"});
	auto assign = answer({QString::fromUtf8("Assign OBS Scene — Outro"), QString(), QDialogButtonBox::Cancel});
	QMetaObject::invokeMethod(dock.data(), "onAddScene");
	EXPECT_TRUE(*second);
	EXPECT_TRUE(*assign);
	// Intro shows Camera by now, so adding Outro must not take its place. In the first half the
	// active scene showed nothing, and there the added scene did become active.
	EXPECT_EQ(canvas()->active_scene_name(), "Intro");
	EXPECT_EQ(canvas()->scene_source("Outro"), "");
}

// The Settings button runs the host's Tools menu entry for the settings, or
// what the owner gives it instead.
TEST_F(VerticalDockTest, TheSettingsButtonRunsTheToolsMenuEntry)
{
	build_runtime();
	create_dock();
	// The entry is looked for in the main window's menu bar. "Other" stands before it in the menu,
	// so a dock that ran simply the first action would be caught by other_runs.
	auto *tools = window->menuBar()->addMenu("Tools");
	auto *other = tools->addAction("Other");
	auto *entry = tools->addAction("Nimbrel Vertical Streaming Settings");
	int entry_runs = 0;
	int other_runs = 0;
	QObject::connect(entry, &QAction::triggered, [&] { entry_runs++; });
	QObject::connect(other, &QAction::triggered, [&] { other_runs++; });
	auto *settings = dock->findChild<QAbstractButton *>("nimbrelDockSettings");
	ASSERT_NE(settings, nullptr);
	EXPECT_FALSE(settings->isHidden());
	EXPECT_EQ(settings->text(), QString::fromUtf8("Settings…"));
	// The theme's gear where it has one.
	EXPECT_EQ(settings->property("class").toString(), "icon-gear");
	settings->click();
	EXPECT_EQ(entry_runs, 1);
	EXPECT_EQ(other_runs, 0);

	int opened = 0;
	// An opener takes the place of the menu entry and does not run besides it: entry_runs stays at
	// 1 after the second click.
	dock->setSettingsOpener([&] { opened++; });
	settings->click();
	EXPECT_EQ(opened, 1);
	EXPECT_EQ(entry_runs, 1);
	// The opener refers to the local `opened`, so it is taken back before that variable goes out
	// of scope while the dock still exists.
	dock->setSettingsOpener(nullptr);
}

// Save Replay: the dock names the file saved and shows its folder on request.
TEST_F(VerticalDockTest, ASavedReplayIsNamedWithAWayToItsFolder)
{
	nbtest::TempDir replays("nimbrel-dock-replays");
	uitest::HostScene main("Main");
	main.add_color(uitest::green, 0, 0, 1920, 1080);
	build_runtime("[VerticalCanvas]\nencoderpreset=ultrafast\ncanvaswidth=360\ncanvasheight=640\n"
		      "replayseconds=5\nrecfolder=" +
		      replays.path() + "\n");
	ASSERT_TRUE(canvas()->assign_scene_source("Scene 1", "Main"));
	create_dock();
	dock->setRuntime(canvas(), output());
	// The recorders are handed over apart from the canvas and the output, as plain pointers; the
	// runtime keeps the ownership.
	dock->setRecorders(runtime.vertical_recording.get(), runtime.vertical_replay.get());
	QString shown_folder;
	dock->setReplayFolderOpener([&](const QString &folder) { shown_folder = folder; });
	auto *row = dock->findChild<QWidget *>("replay_saved_row");
	auto *saved = dock->findChild<QLabel *>("replay_saved");
	auto *show = dock->findChild<QPushButton *>("show_replay_button");
	ASSERT_TRUE(row && saved && show);
	EXPECT_TRUE(row->isHidden());
	EXPECT_EQ(show->text(), "Show in folder");

	dock->findChild<QPushButton *>("replay_button")->click();
	ASSERT_TRUE(uitest::pump_until(
		[&] { return runtime.vertical_replay->status().phase == RecordingPhase::active; }, 60s));
	// A replay holds what the buffer got: the save waits for two seconds of
	// frames (a keyframe interval) in it, as the host's output counts them.
	ASSERT_TRUE(uitest::pump_until(
		[&] {
			// The handle is released again at the end of each poll. It can be null, so that is
			// tested before the frame count is read.
			OBSOutputAutoRelease host = runtime.vertical_replay->host_output();
			// 60 frames are the two seconds named above at 30 frames a second. At another frame
			// rate the same count stands for a different length of time.
			return host && obs_output_get_total_frames(host) >= 60;
		},
		60s));
	auto *save = dock->findChild<QPushButton *>("save_replay_button");
	ASSERT_TRUE(save->isEnabled());
	save->click();
	// The row appears only once the file has been saved, so its becoming visible is the signal
	// that last_file can be read.
	ASSERT_TRUE(uitest::pump_until([&] { return !row->isHidden(); }, 60s));
	const std::string file = runtime.vertical_replay->status().last_file;
	ASSERT_FALSE(file.empty());
	EXPECT_EQ(saved->text(), "Replay saved: " + QFileInfo(QString::fromStdString(file)).fileName());
	EXPECT_EQ(saved->toolTip(), QString::fromStdString(file));
	show->click();
	EXPECT_EQ(shown_folder, QFileInfo(QString::fromStdString(file)).absolutePath());
	// The first comparison is of the path's text, this one of the directory it leads to: canonical
	// paths resolve symbolic links, so a temporary directory reached through one still compares
	// equal.
	EXPECT_EQ(QFileInfo(shown_folder).canonicalFilePath(),
		  QFileInfo(QString::fromStdString(replays.path())).canonicalFilePath());

	// The same button that started the replay buffer stops it again. The stop takes effect later,
	// so it is waited for before the recorders are taken away.
	dock->findChild<QPushButton *>("replay_button")->click();
	ASSERT_TRUE(uitest::pump_until(
		[&] { return runtime.vertical_replay->status().phase == RecordingPhase::stopped; }, 60s));
	// Drops the dock's pointers to the recorders while the runtime that owns them is still there.
	dock->setRecorders(nullptr, nullptr);
}

TEST_F(VerticalDockTest, AddingPastTheSceneLimitSaysSoAndAddsNothing)
{
	build_runtime();
	create_dock();
	dock->setRuntime(canvas(), output());
	// Counting starts at 2 because the runtime already comes with "Scene 1". With a limit of 100
	// the last one created is "Scene 100", and the canvas is then exactly full.
	for (int i = 2; canvas()->scene_names().size() < max_vertical_scenes; i++)
		ASSERT_TRUE(canvas()->create_scene("Scene " + std::to_string(i)));
	dock->refreshSceneList();
	mark_unsaved();

	QString text;
	// The text tells which dialog came: the warning reports its own sentence, whereas the name
	// dialog, which has the same title, would have reported "Scene name:|". So the slot must
	// refuse before it asks for a name.
	auto box = answer({"Add Scene", QString(), QDialogButtonBox::Ok}, &text);
	QMetaObject::invokeMethod(dock.data(), "onAddScene");
	EXPECT_TRUE(*box);
	EXPECT_EQ(text, "The vertical canvas holds at most 100 scenes. Remove one to add another.");
	EXPECT_EQ(canvas()->scene_names().size(), max_vertical_scenes);
	EXPECT_EQ(row_names().size(), static_cast<int>(max_vertical_scenes));
	EXPECT_FALSE(was_saved());
	EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

namespace {

// A snapshot of one row. The pointers belong to the dock's widgets and must not be kept beyond a
// change that rebuilds the rows; the name is a copy.
struct DestinationRowView {
	QString name;
	QLabel *state = nullptr;
	QToolButton *toggle = nullptr;
};

// Collects the rows by object name, at any depth below the dock. A part that is missing leaves an
// empty name or a null pointer, so the caller can report which one it was.
std::vector<DestinationRowView> destination_rows(QWidget *dock)
{
	std::vector<DestinationRowView> rows;
	for (QWidget *row : dock->findChildren<QWidget *>("destination_row")) {
		DestinationRowView view;
		if (auto *name = row->findChild<QLabel *>("destination_name"))
			view.name = name->text();
		view.state = row->findChild<QLabel *>("destination_state");
		view.toggle = row->findChild<QToolButton *>("destination_toggle");
		rows.push_back(view);
	}
	return rows;
}

// Looks the row up anew on each call, so the result is current even if the dock has rebuilt its
// rows. For an unknown name both pointers are null, so a caller that dereferences them at once
// must ask for a row that exists.
DestinationRowView row_named(QWidget *dock, const QString &name)
{
	for (const DestinationRowView &row : destination_rows(dock))
		if (row.name == name)
			return row;
	return {};
}

} // namespace

// With three destinations a row each under the status line: its name, how
// its stream stands (in the theme's classes) and its own Start/Stop, which
// asks for that one alone by its name. With one destination there are none.
TEST_F(VerticalDockTest, EachOfSeveralDestinationsHasARowThatFollowsItsStreamAndStartsAndStopsItAlone)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	// Nothing listens on this one: its connection is refused.
	const int refused_port = nbtest::free_tcp_port();
	uitest::HostScene main("Main");
	main.add_color(uitest::green, 0, 0, 1920, 1080);
	build_runtime("[VerticalCanvas]\nrtmpurl=" + server.server_url() +
		      "\nvideobitrate=800\nencoderpreset=ultrafast\ncanvaswidth=360\ncanvasheight=640\n");
	// The first destination comes from the profile and gets only a key; its row appears below as
	// "Vertical". Reels uses the same server under another key, and Tok points at the port where
	// nothing listens.
	edit_vertical_settings([&](VerticalSettings &edited) {
		edited.destinations[0].stream_key = "first";
		DestinationSettings reels;
		reels.name = "Reels";
		reels.server = server.server_url();
		reels.stream_key = "reels";
		DestinationSettings tok;
		tok.name = "Tok";
		tok.server = "rtmp://127.0.0.1:" + std::to_string(refused_port) + "/live";
		tok.stream_key = "tok";
		edited.destinations.push_back(reels);
		edited.destinations.push_back(tok);
	});
	save_settings(runtime);
	ASSERT_EQ(runtime.destination_outputs.size(), 3u);
	ASSERT_TRUE(canvas()->assign_scene_source("Scene 1", "Main"));
	create_dock();
	// Handed over and wired as the module does.
	runtime.refresh_dock();
	std::vector<QString> started, stopped;
	// The dock only asks, by signal and with the destination's name; the stream is started in this
	// handler. Sender and receiver share a thread, so it has run by the time click() returns and
	// the checks can follow directly.
	QObject::connect(dock.data(), &VerticalDock::destinationStartRequested, dock.data(), [&](const QString &name) {
		started.push_back(name);
		start_destination_streams(runtime, StartRequest::user, name.toStdString());
	});
	QObject::connect(dock.data(), &VerticalDock::destinationStopRequested, dock.data(), [&](const QString &name) {
		stopped.push_back(name);
		stop_destination_streams(runtime, name.toStdString());
	});
	// A refused connection's box is answered whenever it comes.
	auto box = uitest::when_modal(
		uitest::message_box_titled("Vertical Canvas — Stream Error"),
		[](QWidget *b) { uitest::click_standard_button(b, QDialogButtonBox::Ok); }, 120s);

	std::vector<DestinationRowView> rows = destination_rows(dock);
	ASSERT_EQ(rows.size(), 3u);
	EXPECT_EQ(rows[0].name, "Vertical");
	EXPECT_EQ(rows[1].name, "Reels");
	EXPECT_EQ(rows[2].name, "Tok");
	for (const DestinationRowView &row : rows) {
		ASSERT_TRUE(row.state && row.toggle) << row.name.toStdString();
		EXPECT_EQ(row.state->text(), "Stopped");
		EXPECT_EQ(row.toggle->text(), "Start");
		EXPECT_TRUE(row.toggle->isEnabled());
		// Compact: one line as tall as its button.
		EXPECT_EQ(row.toggle->parentWidget()->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
		EXPECT_EQ(row.toggle->parentWidget()->layout()->contentsMargins(), QMargins());
	}
	EXPECT_EQ(rows[1].toggle->toolTip(), "Start the stream to Reels");

	// Reels alone: live with its rate, the others stopped.
	rows[1].toggle->click();
	EXPECT_EQ(started, std::vector<QString>({"Reels"}));
	EXPECT_TRUE(runtime.output_named("Reels")->active());
	EXPECT_FALSE(output()->active());
	// The key tells the streams apart on the shared server: seeing "reels" published shows that
	// Reels' own output connected.
	EXPECT_TRUE(server.wait_for_publish("reels", 30s));
	const QRegularExpression live(QString::fromUtf8("^Live — ([0-9]+) kbps$"));
	EXPECT_TRUE(uitest::pump_until(
		[&] {
			// Fetches the row again on each poll and does not use `rows` from above, whose
			// pointers would go stale if a refresh rebuilt the widgets.
			const QRegularExpressionMatch m = live.match(row_named(dock, "Reels").state->text());
			return m.hasMatch() && m.captured(1).toInt() > 0;
		},
		30s))
		<< row_named(dock, "Reels").state->text().toStdString();
	EXPECT_EQ(row_named(dock, "Reels").state->property("class").toString(), "text-success");
	EXPECT_EQ(row_named(dock, "Reels").toggle->text(), "Stop");
	EXPECT_EQ(row_named(dock, "Vertical").state->text(), "Stopped");
	EXPECT_EQ(row_named(dock, "Tok").state->text(), "Stopped");
	// The dock's main status line does not speak for Reels: it stays "Stopped" while that
	// destination alone is live.
	EXPECT_EQ(status()->text(), "Stopped");

	// Tok's connection is refused: Error, the cause in its tool tip.
	row_named(dock, "Tok").toggle->click();
	EXPECT_EQ(started, std::vector<QString>({"Reels", "Tok"}));
	// The row has room for a single word only, so the state reads "Error" and the reason goes into
	// its tool tip. The button returns to "Start", and Reels goes on streaming throughout.
	EXPECT_TRUE(uitest::pump_until([&] { return row_named(dock, "Tok").state->text() == "Error"; }, 30s))
		<< row_named(dock, "Tok").state->text().toStdString();
	EXPECT_EQ(row_named(dock, "Tok").state->property("class").toString(), "text-danger");
	EXPECT_TRUE(row_named(dock, "Tok").state->toolTip().startsWith("Connection refused"))
		<< row_named(dock, "Tok").state->toolTip().toStdString();
	EXPECT_EQ(row_named(dock, "Tok").toggle->text(), "Start");
	EXPECT_TRUE(runtime.output_named("Reels")->active());

	// Stop on Reels stops Reels alone.
	row_named(dock, "Reels").toggle->click();
	EXPECT_EQ(stopped, std::vector<QString>({"Reels"}));
	EXPECT_TRUE(uitest::pump_until([&] { return row_named(dock, "Reels").state->text() == "Stopped"; }, 60s))
		<< row_named(dock, "Reels").state->text().toStdString();
	EXPECT_EQ(row_named(dock, "Reels").state->property("class").toString(), "");
	EXPECT_EQ(row_named(dock, "Reels").toggle->text(), "Start");

	// Back to one destination: no rows, the dock as it always was.
	edit_vertical_settings([](VerticalSettings &edited) { edited.destinations.resize(1); });
	// Resizing to one keeps the first destination. Saving alone must bring the dock up to date, as
	// nothing here calls refresh_dock a second time.
	save_settings(runtime);
	EXPECT_TRUE(destination_rows(dock).empty());
	EXPECT_TRUE(dock->findChild<QWidget *>("destination_rows")->isHidden());
	// Without a runtime there are no destinations either, so the teardown must not bring rows
	// back.
	destroy_runtime_now();
	EXPECT_TRUE(destination_rows(dock).empty());
}

// One destination, as every profile has at first: no rows at all.
TEST_F(VerticalDockTest, OneDestinationHasNoRows)
{
	build_runtime();
	create_dock();
	// Attaches the dock through the runtime, as the test with three destinations does, so that the
	// same path is seen to create no rows for one.
	runtime.refresh_dock();
	EXPECT_EQ(runtime.destination_outputs.size(), 1u);
	EXPECT_TRUE(destination_rows(dock).empty());
	EXPECT_TRUE(dock->findChild<QWidget *>("destination_rows")->isHidden());
}
