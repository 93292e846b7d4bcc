#include "ui/vertical-dock.hpp"

#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <obs-frontend-api.h>
#include <util/base.h>
#include <util/platform.h>

#include "base/defaults.hpp"
#include "base/module-log.hpp"
#include "base/module-text.hpp"
#include "canvas/vertical-canvas.hpp"
#include "config/setting-limits.hpp"
#include "output/vertical-output.hpp"
#include "output/vertical-recording.hpp"
#include "ui/dock-layout.hpp"
#include "ui/layout-audit.hpp"
#include "ui/preview-editor.hpp"
#include "ui/scene-config-dialog.hpp"
#include "ui/scene-items-panel.hpp"
#include "ui/stream-status-line.hpp"
#include "ui/vertical-preview-widget.hpp"

namespace {

// Colours come from the host's theme (the widget's palette), so that the
// line reads well on a dark and on a light theme alike.
const char *const quiet_style = "font-size: 11px;";
const char *const streaming_style = "font-size: 11px; color: palette(link); font-weight: bold;";
// The colour of a live stream, a reconnection or a failure is the theme's
// own (its text-success, text-warning and text-danger classes).
const char *const marked_style = "font-size: 11px; font-weight: bold;";

// What a status line says, as the theme colours it.
struct StatusLook {
	const char *style = quiet_style;
	const char *theme_class = "";
};
const StatusLook quiet_look{};
const StatusLook streaming_look{streaming_style, ""};
const StatusLook problem_look{marked_style, "text-danger"};

// The theme's rules for a class apply once the widget is polished again.
// The look of a stream's status: the theme's class for it, connecting in
// the streaming style.
StatusLook look_of(const StreamStatusLine &shown)
{
	if (shown.streaming)
		return streaming_look;
	if (*shown.theme_class)
		return StatusLook{marked_style, shown.theme_class};
	return quiet_look;
}

void show_look(QWidget *label, const StatusLook &look)
{
	const QString wanted = QString::fromUtf8(look.theme_class);
	const bool changed = label->property("class").toString() != wanted;
	if (changed)
		label->setProperty("class", wanted.isEmpty() ? QVariant() : QVariant(wanted));
	if (label->styleSheet() != QString::fromUtf8(look.style))
		label->setStyleSheet(QString::fromUtf8(look.style));
	else if (changed) {
		label->style()->unpolish(label);
		label->style()->polish(label);
		label->update();
	}
}

// A text of the module's locale.
QString text(const char *key)
{
	return QString::fromUtf8(module_text(key));
}

// Takes the name as typed, before trimming, so the user sees their own input quoted back.
QString duplicate_name_message(const QString &typed)
{
	return text("Dock.DuplicateName").arg(typed);
}

// An empty name stands for no active scene and gets its own text; otherwise the name fills the
// placeholder of the locale string.
QString active_scene_text(const QString &name)
{
	return name.isEmpty() ? text("Dock.NoActiveScene") : text("Dock.ActiveScene").arg(name);
}

// Both arguments are locale keys, not display texts. The parent owns the button, so callers keep a
// plain pointer and never delete it.
QPushButton *make_button(const char *text_key, const char *tooltip_key, QWidget *parent)
{
	auto *button = new QPushButton(text(text_key), parent);
	button->setToolTip(text(tooltip_key));
	return button;
}

} // namespace

VerticalDock::VerticalDock(VerticalCanvas *canvas, VerticalOutput *output, QWidget *parent)
	: QWidget(parent), canvas(canvas), output(output)
{
	setObjectName("NimbrelVerticalCanvasDock");
	setWindowTitle(text("VerticalCanvas"));
	// No narrower than its widest button asks (the layout's own minimum).
	setMaximumWidth(540);

	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(4, 4, 4, 4);
	layout->setSpacing(4);

	headerLabel = new ElidedLabel(text("VerticalCanvas"), this);
	headerLabel->setAlignment(Qt::AlignCenter);
	headerLabel->setStyleSheet("font-size: 11px;");
	// The settings beside the header, where they take no height of the
	// preview's: the theme's gear (its "icon-gear" class), or the button's
	// text where the theme has none.
	auto *header = new QHBoxLayout();
	header->setContentsMargins(0, 0, 0, 0);
	header->setSpacing(2);
	auto *settings = new QToolButton(this);
	settings->setObjectName("nimbrelDockSettings");
	settings->setText(text("Dock.Settings"));
	settings->setToolTip(text("Dock.SettingsTip"));
	settings->setAccessibleName(text("Dock.Settings"));
	settings->setAutoRaise(true);
	settings->setProperty("class", "icon-gear");
	settingsButton = settings;
	header->addWidget(headerLabel, 1);
	layout->addLayout(header, 0);

	broadcastLabel = new QLabel(text("Dock.SentWithMainStream"), this);
	broadcastLabel->setObjectName("nimbrelBroadcastNote");
	broadcastLabel->setAlignment(Qt::AlignCenter);
	broadcastLabel->setWordWrap(true);
	broadcastLabel->setStyleSheet("font-size: 11px;");
	broadcastLabel->hide();
	layout->addWidget(broadcastLabel, 0);

	// The preview keeps the canvas's 9:16 shape at any size of the dock,
	// centred in what the dock gives it, on the dock's own background.
	auto *previewContainer = new PreviewFrame(this);
	preview = new VerticalPreviewWidget(canvas, previewContainer);
	// A framing dragged or wheeled in the preview is kept with the scene list.
	connect(preview, &VerticalPreviewWidget::framingChanged, this, &VerticalDock::sceneListChanged);
	previewContainer->setPreview(preview);
	// The shown scene's items are edited with the mouse and keys on the preview.
	new PreviewEditor(preview);
	layout->addWidget(previewContainer, 1);
	// The shown scene's sources, under the preview; closed at first, its
	// button in the header beside the settings, where it takes no height of
	// the preview's.
	auto *sources = new SceneItemsPanel(preview, this);
	layout->addWidget(sources, 0);
	header->addWidget(sources->toggleButton(), 0);
	header->addWidget(settings, 0);

	auto *caption = new QLabel(text("Dock.Scenes"), this);
	caption->setStyleSheet(quiet_style);
	layout->addWidget(caption, 0);

	sceneList = new QListWidget(this);
	sceneList->setFixedHeight(84);
	sceneList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
	sceneList->setStyleSheet("QListWidget { font-size: 12px; }");
	connect(sceneList, &QListWidget::itemClicked, this, &VerticalDock::onSceneItemClicked);
	layout->addWidget(sceneList, 0);

	// Two columns while both fit whole, else one.
	auto *sceneButtons = new ButtonGrid(2);
	sceneButtons->setSpacing(4);
	addButton = make_button("Dock.Add", "Dock.AddTip", this);
	addButton->setToolTip(text("Dock.AddTip").arg(max_vertical_scenes));
	removeButton = make_button("Dock.Remove", "Dock.RemoveTip", this);
	renameButton = make_button("Dock.Rename", "Dock.RenameTip", this);
	assignButton = make_button("Dock.Assign", "Dock.AssignTip", this);
	sceneButtons->addWidget(addButton);
	sceneButtons->addWidget(removeButton);
	sceneButtons->addWidget(renameButton);
	sceneButtons->addWidget(assignButton);
	connect(addButton, &QPushButton::clicked, this, &VerticalDock::onAddScene);
	connect(removeButton, &QPushButton::clicked, this, &VerticalDock::onRemoveScene);
	connect(renameButton, &QPushButton::clicked, this, &VerticalDock::onRenameScene);
	connect(assignButton, &QPushButton::clicked, this, &VerticalDock::onConfigureScene);
	layout->addLayout(sceneButtons, 0);

	auto *streamButtons = new ButtonGrid(2);
	streamButtons->setSpacing(6);
	startButton = make_button("Dock.Start", "Dock.StartTip", this);
	stopButton = make_button("Dock.Stop", "Dock.StopTip", this);
	streamButtons->addWidget(startButton);
	streamButtons->addWidget(stopButton);
	connect(startButton, &QPushButton::clicked, this, &VerticalDock::onStartClicked);
	connect(stopButton, &QPushButton::clicked, this, &VerticalDock::onStopClicked);
	layout->addLayout(streamButtons, 0);
	connect(settingsButton, &QAbstractButton::clicked, this, &VerticalDock::onSettingsClicked);

	// One line whatever it says; why a start could not happen is in its
	// tool tip when the line is too short for it.
	statusLabel = new ElidedLabel(text("Status.Stopped"), this);
	statusLabel->setAlignment(Qt::AlignCenter);
	statusLabel->setStyleSheet(quiet_style);
	layout->addWidget(statusLabel, 0);

	// The destinations' rows, shown only when there is more than one.
	destinationBox = new QWidget(this);
	destinationBox->setObjectName("destination_rows");
	auto *rows = new QVBoxLayout(destinationBox);
	rows->setContentsMargins(0, 0, 0, 0);
	rows->setSpacing(0);
	destinationBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
	destinationBox->setVisible(false);
	layout->addWidget(destinationBox, 0);

	statusTimer = new QTimer(this);
	statusTimer->setInterval(500);
	connect(statusTimer, &QTimer::timeout, this, &VerticalDock::onStatusTick);
	statusTimer->start();

	buildRecordingControls(layout);

	onStatusTick();
}

// One destination's row: its name, its state and its Start/Stop.
struct VerticalDock::DestinationRow {
	QString name;
	VerticalOutput *output = nullptr;
	QWidget *row = nullptr;
	ElidedLabel *nameLabel = nullptr;
	ElidedLabel *stateLabel = nullptr;
	QToolButton *toggle = nullptr;
	RateMeter rate;
	bool running = false;
};

// Child widgets, the timer included, are deleted by their Qt parent. The canvas, output and
// recorders belong to others and are not deleted here.
VerticalDock::~VerticalDock() = default;

void VerticalDock::setDestinations(const std::vector<Destination> &destinations)
{
	const bool shown = destinations.size() > 1;
	bool same = shown && destinations.size() == destinationRows.size();
	for (size_t i = 0; same && i < destinations.size(); i++)
		same = destinationRows[i]->name == destinations[i].name;
	if (!same) {
		// Gone from the dock at once; deleted once the event that may be
		// the click of one of their buttons is done.
		for (auto &old : destinationRows) {
			old->row->hide();
			old->row->setParent(nullptr);
			old->row->deleteLater();
		}
		destinationRows.clear();
		if (shown) {
			for (const Destination &destination : destinations) {
				auto entry = std::make_unique<DestinationRow>();
				entry->name = destination.name;
				entry->row = new QWidget(destinationBox);
				entry->row->setObjectName("destination_row");
				auto *line = new QHBoxLayout(entry->row);
				line->setContentsMargins(0, 0, 0, 0);
				entry->nameLabel = new ElidedLabel(destination.name, entry->row);
				entry->nameLabel->setObjectName("destination_name");
				entry->nameLabel->setStyleSheet(quiet_style);
				entry->stateLabel = new ElidedLabel(QString(), entry->row);
				entry->stateLabel->setObjectName("destination_state");
				entry->stateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
				entry->toggle = new QToolButton(entry->row);
				entry->toggle->setObjectName("destination_toggle");
				entry->toggle->setToolButtonStyle(Qt::ToolButtonTextOnly);
				line->addWidget(entry->nameLabel, 1);
				line->addWidget(entry->stateLabel, 1);
				line->addWidget(entry->toggle, 0);
				// As tall as its button in the theme, whatever it says.
				entry->row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
				DestinationRow *held = entry.get();
				connect(entry->toggle, &QToolButton::clicked, this, [this, held] {
					// Copies: what the owner does may hand the dock a new list.
					const QString name = held->name;
					const bool running = held->running;
					nb_log(LOG_INFO, "Dock: %s pressed for destination '%s'",
					       running ? "Stop" : "Start", name.toUtf8().constData());
					if (running)
						emit destinationStopRequested(name);
					else
						emit destinationStartRequested(name);
					refreshDestinationRows(os_gettime_ns());
				});
				destinationBox->layout()->addWidget(entry->row);
				destinationRows.push_back(std::move(entry));
			}
		}
		destinationBox->setVisible(shown);
	}
	for (size_t i = 0; i < destinationRows.size(); i++)
		if (destinationRows[i]->output != destinations[i].output) {
			destinationRows[i]->output = destinations[i].output;
			destinationRows[i]->rate.reset();
		}
	refreshDestinationRows(os_gettime_ns());
}

void VerticalDock::refreshDestinationRows(uint64_t now)
{
	for (auto &entry : destinationRows) {
		QString state;
		QString tip;
		StatusLook look = quiet_look;
		bool running = false;
		if (!entry->output) {
			state = text("Destination.Off");
		} else {
			const StreamStatus s = entry->output->status();
			running = s.phase == StreamPhase::connecting || s.phase == StreamPhase::live ||
				  s.phase == StreamPhase::reconnecting;
			if (running)
				entry->rate.add(now, s.total_bytes);
			else
				entry->rate.reset();
			switch (s.phase) {
			case StreamPhase::stopped:
				state = text("Destination.Stopped");
				break;
			case StreamPhase::failed:
				state = text("Destination.Error");
				tip = QString::fromStdString(s.error);
				break;
			case StreamPhase::connecting:
				state = text("Destination.Connecting");
				break;
			case StreamPhase::live:
				state = text("Destination.Live").arg(entry->rate.kbps());
				break;
			case StreamPhase::reconnecting:
				state = text("Destination.Reconnecting");
				break;
			}
			look = look_of(describe_stream_status(&s, now, entry->rate.kbps()));
		}
		entry->running = running;
		entry->stateLabel->setFullText(state);
		// A problem is said in the tool tip, the line too short for it.
		if (!tip.isEmpty())
			entry->stateLabel->setToolTip(tip);
		show_look(entry->stateLabel, look);
		entry->toggle->setText(text(running ? "Dock.Stop" : "Dock.Start"));
		entry->toggle->setToolTip(
			text(running ? "Destination.StopTip" : "Destination.StartTip").arg(entry->name));
		entry->toggle->setEnabled(entry->output != nullptr);
	}
}

void VerticalDock::resizeEvent(QResizeEvent *event)
{
	QWidget::resizeEvent(event);
	scheduleLayoutLog();
}

void VerticalDock::showEvent(QShowEvent *event)
{
	QWidget::showEvent(event);
	// The line names the size of the window around the dock too, which the
	// window system may hand over after the dock's own: its resize is
	// logged as well.
	if (layout_log_requested() && window() != this)
		window()->installEventFilter(this);
	scheduleLayoutLog();
}

bool VerticalDock::eventFilter(QObject *watched, QEvent *event)
{
	if (watched == window() && event->type() == QEvent::Resize)
		scheduleLayoutLog();
	return QWidget::eventFilter(watched, event);
}

void VerticalDock::scheduleLayoutLog()
{
	if (layoutLogPending || !layout_log_requested())
		return;
	layoutLogPending = true;
	QTimer::singleShot(0, this, &VerticalDock::logLayout);
}

void VerticalDock::logLayout()
{
	layoutLogPending = false;
	if (layout())
		layout()->activate();
	const QStringList cut = cut_texts(this);
	const QStringList elided = elided_texts(this);
	const QWidget *frame = window();
	const QWidget *box = preview ? preview->parentWidget() : nullptr;
	QString line = QString("window %1x%2, dock %3x%4, preview %5x%6 in %7x%8, replay at %9, settings at %10: %11")
			       .arg(frame->width())
			       .arg(frame->height())
			       .arg(width())
			       .arg(height())
			       .arg(preview ? preview->width() : 0)
			       .arg(preview ? preview->height() : 0)
			       .arg(box ? box->width() : 0)
			       .arg(box ? box->height() : 0)
			       .arg(screen_rect(replayButton), screen_rect(settingsButton))
			       .arg(cut.isEmpty() ? QString("whole") : "cut " + cut.join("; "));
	if (!elided.isEmpty())
		line += " (in their tool tips: " + elided.join("; ") + ")";
	nb_log(LOG_INFO, "Dock layout: %s", line.toUtf8().constData());
}

void VerticalDock::setRuntime(VerticalCanvas *newCanvas, VerticalOutput *newOutput)
{
	canvas = newCanvas;
	output = newOutput;
	// The old controllers go with the old pair: the rows hold none until
	// the new list comes.
	if (!newOutput)
		for (auto &entry : destinationRows)
			entry->output = nullptr;
	if (preview && preview->drawnCanvas() != newCanvas) {
		preview->setCanvas(newCanvas);
		preview->update();
	}
	refreshSceneList();
	onStatusTick();
}

void VerticalDock::refreshSceneList()
{
	sceneList->blockSignals(true);
	sceneList->clear();
	sceneList->blockSignals(false);

	if (!canvas) {
		headerLabel->setFullText(text("Dock.NoActiveScene"));
		addButton->setEnabled(false);
		removeButton->setEnabled(false);
		renameButton->setEnabled(false);
		assignButton->setEnabled(false);
		return;
	}

	addButton->setEnabled(true);
	const std::vector<std::string> names = canvas->scene_names();
	const std::string active = canvas->active_scene_name();

	sceneList->blockSignals(true);
	for (const std::string &name : names) {
		const bool isActive = name == active;
		const std::string source = canvas->scene_source(name);
		QString suffix = source.empty() ? QString() : " [" + QString::fromStdString(source) + "]";
		// Named but not bound: removed from the host, or not (yet) in this
		// scene collection.
		if (canvas->scene_source_missing(name))
			suffix += text("Dock.Missing");
		const QString itemText =
			(isActive ? QString::fromUtf8("► ") : QString(" ")) + QString::fromStdString(name) + suffix;
		auto *item = new QListWidgetItem(itemText, sceneList);
		item->setData(Qt::UserRole, QString::fromStdString(name));
		if (isActive) {
			QFont font = item->font();
			font.setWeight(QFont::Bold);
			item->setFont(font);
			sceneList->setCurrentItem(item);
		}
	}
	sceneList->blockSignals(false);

	const bool haveScenes = !names.empty();
	removeButton->setEnabled(haveScenes);
	renameButton->setEnabled(haveScenes);
	assignButton->setEnabled(haveScenes);

	headerLabel->setFullText(active_scene_text(QString::fromStdString(active)));
}

void VerticalDock::setMainStreamNote(MainStreamNote note)
{
	if (note == MainStreamNote::none) {
		broadcastLabel->hide();
		return;
	}
	const QString line =
		text(note == MainStreamNote::sent ? "Dock.SentWithMainStream" : "Dock.NotSentWithMainStream");
	broadcastLabel->setText(line);
	broadcastLabel->show();
	nb_log(LOG_INFO, "Dock note: %s", line.toUtf8().constData());
}

// Returns the stored scene name of the current row, or an empty string when no row is current;
// callers treat empty as nothing selected.
QString VerticalDock::selectedName() const
{
	QListWidgetItem *item = sceneList->currentItem();
	return item ? item->data(Qt::UserRole).toString() : QString();
}

void VerticalDock::onActiveSceneChanged(const QString &sceneName)
{
	headerLabel->setFullText(active_scene_text(sceneName));
}

void VerticalDock::onSceneItemClicked(QListWidgetItem *item)
{
	if (!canvas || !item)
		return;
	// Making a scene active is saved with the next change, not now.
	canvas->set_active_scene(item->data(Qt::UserRole).toString().toStdString());
	// Deletes the clicked item along with the rest, so item must not be used after this line.
	refreshSceneList();
}

void VerticalDock::onAddScene()
{
	if (!canvas)
		return;
	if (canvas->scene_names().size() >= max_vertical_scenes) {
		QMessageBox::information(this, text("Dock.AddScene"), text("Dock.SceneLimit").arg(max_vertical_scenes),
					 QMessageBox::Ok);
		return;
	}
	bool ok = false;
	const QString typed = QInputDialog::getText(this, text("Dock.AddScene"), text("Dock.SceneName"),
						    QLineEdit::Normal, QString(), &ok);
	const QString name = typed.trimmed();
	if (!ok || name.isEmpty())
		return;
	// The dialog ran without any lock; a runtime change meanwhile would have
	// handed the dock a new canvas or none.
	if (!canvas)
		return;

	if (!canvas->create_scene(name.toStdString())) {
		QMessageBox::warning(this, text("Dock.AddScene"), duplicate_name_message(typed), QMessageBox::Ok);
		return;
	}
	// While no vertical scene shows anything (the first ones of a new
	// collection), the new one becomes the active one, so that the preview
	// shows its pick in the Assign dialog; a production with a picture on
	// its canvas keeps it.
	const std::string active = canvas->active_scene_name();
	if (active.empty() || canvas->scene_source(active).empty())
		canvas->set_active_scene(name.toStdString());
	refreshSceneList();
	emit sceneListChanged();
	// What a new scene needs next: an OBS scene to show.
	for (int row = 0; row < sceneList->count(); row++)
		if (sceneList->item(row)->data(Qt::UserRole).toString() == name)
			sceneList->setCurrentRow(row);
	configureScene(name);
}

void VerticalDock::onRemoveScene()
{
	// Copied before the question opens, because the dialog runs its own event loop and the list
	// may be rebuilt meanwhile.
	const QString name = selectedName();
	if (!canvas || name.isEmpty())
		return;
	const auto answer = QMessageBox::question(this, text("Dock.RemoveScene"), text("Dock.RemoveQuestion").arg(name),
						  QMessageBox::Yes | QMessageBox::Cancel);
	// The canvas is tested a second time, since setRuntime may have cleared it while the question
	// was open.
	if (answer != QMessageBox::Yes || !canvas)
		return;

	canvas->remove_scene(name.toStdString());
	refreshSceneList();
	emit sceneListChanged();
}

void VerticalDock::onRenameScene()
{
	const QString name = selectedName();
	if (!canvas || name.isEmpty())
		return;
	bool ok = false;
	const QString typed = QInputDialog::getText(this, text("Dock.RenameScene"), text("Dock.NewName"),
						    QLineEdit::Normal, name, &ok);
	const QString newName = typed.trimmed();
	// A name that is unchanged after trimming is treated like a cancel, so renaming a scene to
	// itself does not raise the duplicate warning.
	if (!ok || newName.isEmpty() || newName == name || !canvas)
		return;

	if (canvas->rename_scene(name.toStdString(), newName.toStdString())) {
		refreshSceneList();
		emit sceneListChanged();
	} else {
		QMessageBox::warning(this, text("Dock.RenameScene"), duplicate_name_message(typed), QMessageBox::Ok);
	}
}

void VerticalDock::onConfigureScene()
{
	if (!canvas)
		return;
	const QString name = selectedName();
	if (name.isEmpty()) {
		QMessageBox::information(this, text("Dock.ConfigureScene"), text("Dock.SelectFirst"), QMessageBox::Ok);
		return;
	}

	configureScene(name);
}

void VerticalDock::configureScene(const QString &name)
{
	const std::string scene = name.toStdString();
	const std::string beforeSource = canvas->scene_source(scene);
	const std::string beforeUuid = canvas->scene_source_uuid(scene);
	const Framing before = canvas->scene_framing(scene);
	SceneConfigDialog dialog(name, QString::fromStdString(beforeSource), this);
	// Ticked when the vertical scene follows the OBS scene it shows.
	const std::string beforeFollow = canvas->scene_follow(scene);
	dialog.setFollowsScene(!beforeFollow.empty() && beforeFollow == beforeSource);
	// The pick and the framing are applied live; cancelled, both go back.
	bool picked = false;
	dialog.setScenePicked([this, scene, &picked](const QString &source) {
		if (!canvas)
			return;
		picked = true;
		canvas->assign_scene_source(scene, source.toStdString());
		refreshSceneList();
	});
	dialog.setFraming(before, [this, scene](const Framing &framing) {
		if (canvas)
			canvas->set_scene_framing(scene, framing);
	});
	if (dialog.exec() != QDialog::Accepted || !canvas) {
		if (canvas) {
			if (picked) {
				canvas->assign_scene_source(scene, beforeSource, beforeUuid);
				refreshSceneList();
			}
			canvas->set_scene_framing(scene, before);
		}
		return;
	}

	const std::string pickedScene = dialog.selectedSceneName().toStdString();
	canvas->assign_scene_source(scene, pickedScene);
	canvas->set_scene_follow(scene, dialog.followsScene() ? pickedScene : std::string());
	refreshSceneList();
	emit sceneListChanged();
}

void VerticalDock::setSettingsOpener(std::function<void()> opener)
{
	settingsOpener = std::move(opener);
}

void VerticalDock::onSettingsClicked()
{
	if (settingsOpener) {
		settingsOpener();
		return;
	}
	// The host's Tools menu carries the settings' entry under the module's
	// own name: the button runs that entry, as a click in the menu does.
	auto *window = static_cast<QWidget *>(obs_frontend_get_main_window());
	const QString entry = text("StreamingSettings");
	if (window)
		for (QAction *action : window->findChildren<QAction *>())
			if (action->text() == entry) {
				action->trigger();
				return;
			}
	nb_log(LOG_WARNING, "Dock: no Tools menu entry for the settings");
}

void VerticalDock::onStartClicked()
{
	// Said, so that a press that reached the dock can be told from one that
	// never did.
	if (!output) {
		nb_log(LOG_WARNING, "Dock: Start pressed while the vertical canvas is being rebuilt");
		return;
	}
	nb_log(LOG_INFO, "Dock: Start pressed");
	if (!output->start())
		nb_log(LOG_WARNING, "Dock: failed to start vertical output");
	// Refreshes the buttons and the status line right after the press, whether or not the start
	// worked, without waiting for the timer.
	onStatusTick();
}

void VerticalDock::onStopClicked()
{
	if (!output) {
		nb_log(LOG_WARNING, "Dock: Stop pressed while the vertical canvas is being rebuilt");
		return;
	}
	nb_log(LOG_INFO, "Dock: Stop pressed");
	output->stop();
	onStatusTick();
}

void VerticalDock::onStatusTick()
{
	if (!output) {
		rate.reset();
		const StreamStatusLine shown = describe_stream_status(nullptr, 0, 0);
		statusLabel->setFullText(shown.line);
		show_look(statusLabel, quiet_look);
		startButton->setEnabled(false);
		stopButton->setEnabled(false);
		refreshDestinationRows(os_gettime_ns());
		emit streamStatusShown(shown);
		return;
	}

	// A copy taken without waiting for the controller or the network.
	const StreamStatus s = output->status();
	const uint64_t now = os_gettime_ns();
	const bool running = s.phase == StreamPhase::connecting || s.phase == StreamPhase::live ||
			     s.phase == StreamPhase::reconnecting;
	startButton->setEnabled(!running);
	stopButton->setEnabled(running);
	if (running)
		rate.add(now, s.total_bytes);
	else
		rate.reset();

	const StreamStatusLine shown = describe_stream_status(&s, now, rate.kbps());
	statusLabel->setFullText(shown.line);
	show_look(statusLabel, look_of(shown));
	refreshDestinationRows(now);
	if (shown.logged != loggedStatus) {
		loggedStatus = shown.logged;
		nb_log(LOG_INFO, "Dock status: %s", shown.line.toUtf8().constData());
	}
	emit streamStatusShown(shown);
}

// ---- recording and replay buffer ------------------------------------------

void VerticalDock::buildRecordingControls(QVBoxLayout *layout)
{
	// Three columns while all fit whole, else fewer.
	auto *buttons = new ButtonGrid(3);
	buttons->setSpacing(6);
	recordButton = make_button("Dock.Record", "Dock.RecordTip", this);
	recordButton->setObjectName("record_button");
	replayButton = make_button("Dock.Replay", "Dock.ReplayTip", this);
	replayButton->setObjectName("replay_button");
	saveReplayButton = make_button("Dock.SaveReplay", "Dock.SaveReplayTip", this);
	saveReplayButton->setObjectName("save_replay_button");
	// Each as wide as the wider of the two texts it shows.
	recordButton->setProperty("nimbrelOtherText", text("Dock.StopRecord"));
	replayButton->setProperty("nimbrelOtherText", text("Dock.StopReplay"));
	buttons->addWidget(recordButton);
	buttons->addWidget(replayButton);
	buttons->addWidget(saveReplayButton);
	connect(recordButton, &QPushButton::clicked, this, &VerticalDock::onRecordClicked);
	connect(replayButton, &QPushButton::clicked, this, &VerticalDock::onReplayClicked);
	connect(saveReplayButton, &QPushButton::clicked, this, &VerticalDock::onSaveReplayClicked);

	recordingLabel = new ElidedLabel(QString(), this);
	recordingLabel->setObjectName("recording_status");
	recordingLabel->setAlignment(Qt::AlignCenter);
	recordingLabel->setStyleSheet(quiet_style);

	// Right under the preview: the scene list's buttons and the stream's
	// Start and Stop keep their rows at the bottom.
	int at = layout->count();
	for (int i = 0; i < layout->count(); i++) {
		if (preview && layout->itemAt(i)->widget() == preview->parentWidget()) {
			at = i + 1;
			break;
		}
	}
	// The last replay saved, shown once there is one.
	replaySavedRow = new QWidget(this);
	replaySavedRow->setObjectName("replay_saved_row");
	auto *savedLayout = new QHBoxLayout(replaySavedRow);
	savedLayout->setContentsMargins(0, 0, 0, 0);
	savedLayout->setSpacing(4);
	replaySavedLabel = new ElidedLabel(QString(), replaySavedRow);
	replaySavedLabel->setObjectName("replay_saved");
	replaySavedLabel->setAlignment(Qt::AlignCenter);
	replaySavedLabel->setStyleSheet(quiet_style);
	showReplayButton = new QPushButton(text("Dock.ShowInFolder"), replaySavedRow);
	showReplayButton->setObjectName("show_replay_button");
	showReplayButton->setToolTip(text("Dock.ShowInFolderTip"));
	showReplayButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
	savedLayout->addWidget(replaySavedLabel, 1);
	savedLayout->addWidget(showReplayButton, 0);
	replaySavedRow->hide();
	connect(showReplayButton, &QPushButton::clicked, this, &VerticalDock::onShowReplayClicked);

	layout->insertLayout(at, buttons, 0);
	layout->insertWidget(at + 1, recordingLabel, 0);
	layout->insertWidget(at + 2, replaySavedRow, 0);

	connect(statusTimer, &QTimer::timeout, this, &VerticalDock::onRecordingTick);
	onRecordingTick();
}

// Either recorder may be null; its button is then disabled at once by the tick below.
void VerticalDock::setRecorders(VerticalRecording *newRecording, VerticalRecording *newReplay)
{
	recording = newRecording;
	replay = newReplay;
	onRecordingTick();
}

void VerticalDock::onRecordClicked()
{
	if (!recording)
		return;
	// One button toggles: active stops, stopped or failed starts, and a press while stopping is
	// ignored so that a file being finished is not disturbed.
	const RecordingPhase phase = recording->status().phase;
	if (phase == RecordingPhase::active)
		recording->stop();
	else if (phase != RecordingPhase::stopping)
		recording->start();
	onRecordingTick();
}

void VerticalDock::onReplayClicked()
{
	if (!replay)
		return;
	// Follows the same toggle as onRecordClicked, on the replay buffer's own phase, so the two run
	// independently.
	const RecordingPhase phase = replay->status().phase;
	if (phase == RecordingPhase::active)
		replay->stop();
	else if (phase != RecordingPhase::stopping)
		replay->start();
	onRecordingTick();
}

void VerticalDock::onSaveReplayClicked()
{
	// The phase is not checked here; onRecordingTick enables the button only while the buffer is
	// active.
	if (replay)
		replay->save_replay();
	onRecordingTick();
}

void VerticalDock::onShowReplayClicked()
{
	if (replaySavedFile.isEmpty())
		return;
	const QString folder = QFileInfo(replaySavedFile).absolutePath();
	nb_log(LOG_INFO, "Dock: showing the replay's folder");
	if (replayFolderOpener)
		replayFolderOpener(folder);
	else
		QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void VerticalDock::onRecordingTick()
{
	if (!recordButton)
		return;
	const RecordingStatus rec = recording ? recording->status() : RecordingStatus();
	const RecordingStatus buf = replay ? replay->status() : RecordingStatus();
	const uint64_t now = os_gettime_ns();
	auto running_for = [now](const RecordingStatus &s) {
		const uint64_t seconds = s.started_ns && now > s.started_ns ? (now - s.started_ns) / 1000000000ULL : 0;
		return QString::fromStdString(format_duration(seconds));
	};

	recordButton->setEnabled(recording && rec.phase != RecordingPhase::stopping);
	recordButton->setText(text(rec.phase == RecordingPhase::active ? "Dock.StopRecord" : "Dock.Record"));
	replayButton->setEnabled(replay && buf.phase != RecordingPhase::stopping);
	replayButton->setText(text(buf.phase == RecordingPhase::active ? "Dock.StopReplay" : "Dock.Replay"));
	saveReplayButton->setEnabled(replay && buf.phase == RecordingPhase::active);

	QStringList parts;
	StatusLook look = quiet_look;
	switch (rec.phase) {
	case RecordingPhase::active:
		parts << text("Status.Recording").arg(running_for(rec));
		look = streaming_look;
		break;
	case RecordingPhase::stopping:
		parts << text("Status.RecordingStopping");
		break;
	case RecordingPhase::failed:
		parts << QString::fromStdString(rec.error);
		look = problem_look;
		break;
	case RecordingPhase::stopped:
		break;
	}
	switch (buf.phase) {
	case RecordingPhase::active:
		parts << text("Status.Replay").arg(running_for(buf));
		break;
	case RecordingPhase::failed:
		parts << QString::fromStdString(buf.error);
		look = problem_look;
		break;
	default:
		break;
	}
	const QString line = parts.isEmpty() ? text("Status.NotRecording") : parts.join(QString::fromUtf8(" · "));
	recordingLabel->setFullText(line);
	show_look(recordingLabel, look);
	// The last replay saved, by its file name, with a way to its folder.
	const bool saved = buf.saved_replays > 0 && !buf.last_file.empty();
	const QString savedFile = saved ? QString::fromStdString(buf.last_file) : QString();
	if (savedFile != replaySavedFile) {
		replaySavedFile = savedFile;
		replaySavedLabel->setFullText(saved ? text("Status.ReplaySaved").arg(QFileInfo(savedFile).fileName())
						    : QString());
		replaySavedLabel->setToolTip(savedFile);
		replaySavedRow->setVisible(saved);
		if (saved)
			nb_log(LOG_INFO, "Dock: replay saved as %s",
			       QFileInfo(savedFile).fileName().toUtf8().constData());
	}
	const QString logged = QString("%1/%2").arg(recording_phase_name(rec.phase, RecordingKind::recording),
						    recording_phase_name(buf.phase, RecordingKind::replay_buffer));
	if (logged != loggedRecording) {
		loggedRecording = logged;
		nb_log(LOG_INFO, "Dock recording status: %s", line.toUtf8().constData());
	}
}
