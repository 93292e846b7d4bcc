#include "ui/vertical-dock.hpp"

#include <string>
#include <vector>

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <util/base.h>

#include "base/defaults.hpp"
#include "canvas/vertical-canvas.hpp"
#include "config/setting-limits.hpp"
#include "output/vertical-output.hpp"
#include "ui/scene-config-dialog.hpp"
#include "ui/vertical-preview-widget.hpp"

namespace {

const char *const quiet_style = "font-size: 11px; color: #888;";
const char *const streaming_style = "font-size: 11px; color: #4caf50; font-weight: bold;";
const char *const problem_style = "font-size: 11px; color: #e0a030;";
const char *const missing_suffix = " (missing)";

QString duplicate_name_message(const QString &typed)
{
	return QString("A scene named \"") + typed + QString("\" already exists.");
}

QPushButton *make_button(const char *text, const char *tooltip, QWidget *parent)
{
	auto *button = new QPushButton(QString::fromUtf8(text), parent);
	button->setToolTip(QString::fromUtf8(tooltip));
	return button;
}

} // namespace

VerticalDock::VerticalDock(VerticalCanvas *canvas, VerticalOutput *output, QWidget *parent)
	: QWidget(parent), canvas(canvas), output(output)
{
	setObjectName("NimbrelVerticalCanvasDock");
	setWindowTitle(dock_title);
	setMinimumWidth(270);
	setMaximumWidth(540);

	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(4, 4, 4, 4);
	layout->setSpacing(4);

	headerLabel = new QLabel("Vertical Canvas", this);
	headerLabel->setAlignment(Qt::AlignCenter);
	headerLabel->setStyleSheet("font-size: 11px; color: #aaa;");
	layout->addWidget(headerLabel, 0);

	// The preview takes the width first, up to its 9:16 cap; the stretches on
	// both sides share what is left, keeping it centred. Without a stretch
	// factor of its own it would get only a third of the spare width.
	auto *previewContainer = new QWidget(this);
	previewContainer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	previewContainer->setStyleSheet("background: #181818;");
	auto *previewLayout = new QHBoxLayout(previewContainer);
	previewLayout->setContentsMargins(0, 0, 0, 0);
	previewLayout->setSpacing(0);
	previewLayout->addStretch(0);
	preview = new VerticalPreviewWidget(canvas, previewContainer);
	previewLayout->addWidget(preview, 1);
	previewLayout->addStretch(0);
	layout->addWidget(previewContainer, 1);

	auto *caption = new QLabel("Scenes", this);
	caption->setStyleSheet(quiet_style);
	layout->addWidget(caption, 0);

	sceneList = new QListWidget(this);
	sceneList->setFixedHeight(84);
	sceneList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
	sceneList->setStyleSheet("QListWidget { font-size: 12px; }"
				 "QListWidget::item:selected { background: #2a6099; color: white; }");
	connect(sceneList, &QListWidget::itemClicked, this, &VerticalDock::onSceneItemClicked);
	layout->addWidget(sceneList, 0);

	auto *sceneButtons = new QGridLayout();
	sceneButtons->setSpacing(4);
	sceneButtons->setContentsMargins(0, 0, 0, 0);
	addButton = make_button("+ Add", "Add a new vertical scene", this);
	addButton->setToolTip(QString("Add a new vertical scene (at most %1)").arg(max_vertical_scenes));
	removeButton = make_button("- Remove", "Remove selected scene", this);
	renameButton = make_button("Rename", "Rename selected scene", this);
	assignButton = make_button("Assign OBS Scene",
				   "Assign an OBS scene to this vertical slot. Build your 9:16 layout in OBS's scene "
				   "editor -- changes appear live.",
				   this);
	sceneButtons->addWidget(addButton, 0, 0);
	sceneButtons->addWidget(removeButton, 0, 1);
	sceneButtons->addWidget(renameButton, 1, 0);
	sceneButtons->addWidget(assignButton, 1, 1);
	connect(addButton, &QPushButton::clicked, this, &VerticalDock::onAddScene);
	connect(removeButton, &QPushButton::clicked, this, &VerticalDock::onRemoveScene);
	connect(renameButton, &QPushButton::clicked, this, &VerticalDock::onRenameScene);
	connect(assignButton, &QPushButton::clicked, this, &VerticalDock::onConfigureScene);
	layout->addLayout(sceneButtons, 0);

	auto *streamButtons = new QHBoxLayout();
	streamButtons->setSpacing(6);
	startButton = make_button("Start", "Start vertical stream", this);
	stopButton = make_button("Stop", "Stop vertical stream", this);
	streamButtons->addWidget(startButton);
	streamButtons->addWidget(stopButton);
	connect(startButton, &QPushButton::clicked, this, &VerticalDock::onStartClicked);
	connect(stopButton, &QPushButton::clicked, this, &VerticalDock::onStopClicked);
	layout->addLayout(streamButtons, 0);

	statusLabel = new QLabel("Stopped", this);
	statusLabel->setAlignment(Qt::AlignCenter);
	statusLabel->setStyleSheet(quiet_style);
	// Why a start could not happen takes more than one line.
	statusLabel->setWordWrap(true);
	layout->addWidget(statusLabel, 0);

	statusTimer = new QTimer(this);
	statusTimer->setInterval(500);
	connect(statusTimer, &QTimer::timeout, this, &VerticalDock::onStatusTick);
	statusTimer->start();

	onStatusTick();
}

VerticalDock::~VerticalDock() = default;

void VerticalDock::setRuntime(VerticalCanvas *newCanvas, VerticalOutput *newOutput)
{
	canvas = newCanvas;
	output = newOutput;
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
		headerLabel->setText("No active scene");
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
			suffix += missing_suffix;
		const QString text =
			(isActive ? QString::fromUtf8("► ") : QString(" ")) + QString::fromStdString(name) + suffix;
		auto *item = new QListWidgetItem(text, sceneList);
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

	headerLabel->setText(active.empty() ? QString("No active scene") : "Scene: " + QString::fromStdString(active));
}

QString VerticalDock::selectedName() const
{
	QListWidgetItem *item = sceneList->currentItem();
	return item ? item->data(Qt::UserRole).toString() : QString();
}

void VerticalDock::onActiveSceneChanged(const QString &sceneName)
{
	headerLabel->setText(sceneName.isEmpty() ? QString("No active scene") : "Scene: " + sceneName);
}

void VerticalDock::onSceneItemClicked(QListWidgetItem *item)
{
	if (!canvas || !item)
		return;
	// Making a scene active is saved with the next change, not now.
	canvas->set_active_scene(item->data(Qt::UserRole).toString().toStdString());
	refreshSceneList();
}

void VerticalDock::onAddScene()
{
	if (!canvas)
		return;
	if (canvas->scene_names().size() >= max_vertical_scenes) {
		QMessageBox::information(
			this, "Add Scene",
			QString("The vertical canvas holds at most %1 scenes. Remove one to add another.")
				.arg(max_vertical_scenes),
			QMessageBox::Ok);
		return;
	}
	bool ok = false;
	const QString typed =
		QInputDialog::getText(this, "Add Scene", "Scene name:", QLineEdit::Normal, QString(), &ok);
	const QString name = typed.trimmed();
	if (!ok || name.isEmpty())
		return;
	// The dialog ran without any lock; a runtime change meanwhile would have
	// handed the dock a new canvas or none.
	if (!canvas)
		return;

	if (canvas->create_scene(name.toStdString())) {
		refreshSceneList();
		emit sceneListChanged();
	} else {
		QMessageBox::warning(this, "Add Scene", duplicate_name_message(typed), QMessageBox::Ok);
	}
}

void VerticalDock::onRemoveScene()
{
	const QString name = selectedName();
	if (!canvas || name.isEmpty())
		return;
	const auto answer = QMessageBox::question(this, "Remove Scene",
						  "Remove scene \"" + name + "\"? This cannot be undone.",
						  QMessageBox::Yes | QMessageBox::Cancel);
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
	const QString typed = QInputDialog::getText(this, "Rename Scene", "New name:", QLineEdit::Normal, name, &ok);
	const QString newName = typed.trimmed();
	if (!ok || newName.isEmpty() || newName == name || !canvas)
		return;

	if (canvas->rename_scene(name.toStdString(), newName.toStdString())) {
		refreshSceneList();
		emit sceneListChanged();
	} else {
		QMessageBox::warning(this, "Rename Scene", duplicate_name_message(typed), QMessageBox::Ok);
	}
}

void VerticalDock::onConfigureScene()
{
	if (!canvas)
		return;
	const QString name = selectedName();
	if (name.isEmpty()) {
		QMessageBox::information(this, "Configure Scene", "Select a scene from the list first.",
					 QMessageBox::Ok);
		return;
	}

	const QString current = QString::fromStdString(canvas->scene_source(name.toStdString()));
	SceneConfigDialog dialog(name, current, this);
	if (dialog.exec() != QDialog::Accepted || !canvas)
		return;

	canvas->assign_scene_source(name.toStdString(), dialog.selectedSceneName().toStdString());
	refreshSceneList();
	emit sceneListChanged();
}

void VerticalDock::onStartClicked()
{
	if (!output)
		return;
	if (!output->start())
		blog(LOG_WARNING, "[nimbrel] Dock: failed to start vertical output");
	onStatusTick();
}

void VerticalDock::onStopClicked()
{
	if (!output)
		return;
	output->stop();
	onStatusTick();
}

void VerticalDock::onStatusTick()
{
	if (!output) {
		statusLabel->setText("No output");
		statusLabel->setStyleSheet(quiet_style);
		startButton->setEnabled(false);
		stopButton->setEnabled(false);
		return;
	}

	const bool running = output->active();
	startButton->setEnabled(!running);
	stopButton->setEnabled(running);
	const std::string problem = running ? std::string() : output->start_problem();
	if (!problem.empty()) {
		statusLabel->setText(QString::fromStdString(problem));
		statusLabel->setStyleSheet(problem_style);
		return;
	}
	statusLabel->setText(running ? "Streaming" : "Stopped");
	statusLabel->setStyleSheet(running ? streaming_style : quiet_style);
}
