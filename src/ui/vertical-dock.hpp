#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

#include "output/stream-status.hpp"
#include "ui/stream-status-line.hpp"

class ElidedLabel;
class QAbstractButton;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;
class VerticalCanvas;
class VerticalOutput;
class VerticalPreviewWidget;
class VerticalRecording;
class QVBoxLayout;

// The panel in the host window: the vertical scenes, a live preview of the
// canvas and the stream's Start/Stop. It owns neither the canvas nor the
// output controller; the runtime hands it a new pair (or two nulls) through
// setRuntime before it destroys the old ones.
class VerticalDock : public QWidget {
	Q_OBJECT

public:
	VerticalDock(VerticalCanvas *canvas, VerticalOutput *output, QWidget *parent = nullptr);
	~VerticalDock() override;

	void setRuntime(VerticalCanvas *canvas, VerticalOutput *output);
	// The canvas's recording and replay buffer (or nulls), handed over like
	// the canvas and the output.
	void setRecorders(VerticalRecording *recording, VerticalRecording *replay);
	// The destinations in the settings' order, each with its controller
	// (the first is the one of setRuntime), handed over like it. With more
	// than one, a row each under the status line says how that one stands,
	// with its own Start/Stop; with one there are none.
	struct Destination {
		QString name;
		VerticalOutput *output = nullptr;
	};
	void setDestinations(const std::vector<Destination> &destinations);
	void refreshSceneList();
	// Whether OBS's Enhanced Broadcasting sends the canvas with the main
	// stream (its Additional Canvas), on the same frames as our own stream.
	// What the dock says of Enhanced Broadcasting's main stream.
	enum class MainStreamNote { none, sent, not_sent };
	void setMainStreamNote(MainStreamNote note);
	// What the dock's Settings button runs instead of the host's Tools menu
	// entry for the settings (the same dialog, opened by the owner).
	void setSettingsOpener(std::function<void()> opener);
	// What "Show in folder" does with the saved replay's folder instead of
	// handing it to the desktop's file manager.
	void setReplayFolderOpener(std::function<void(const QString &)> opener)
	{
		replayFolderOpener = std::move(opener);
	}

protected:
	void resizeEvent(QResizeEvent *event) override;
	void showEvent(QShowEvent *event) override;
	bool eventFilter(QObject *watched, QEvent *event) override;

signals:
	// The user added, removed, renamed or configured a vertical scene: the
	// owner saves the list.
	void sceneListChanged();
	// A destination's row asked to start or stop its stream alone.
	void destinationStartRequested(const QString &name);
	void destinationStopRequested(const QString &name);
	// The status line was shown again (each tick of its timer and after a
	// Start or Stop): what it says, for others that repeat it.
	void streamStatusShown(const StreamStatusLine &shown);

private slots:
	void onActiveSceneChanged(const QString &sceneName);
	void onSceneItemClicked(QListWidgetItem *item);
	void onAddScene();
	void onRemoveScene();
	void onRenameScene();
	void onConfigureScene();
	void onSettingsClicked();
	void onStartClicked();
	void onStopClicked();
	void onStatusTick();
	void onRecordClicked();
	void onReplayClicked();
	void onSaveReplayClicked();
	void onRecordingTick();
	void onShowReplayClicked();

private:
	QString selectedName() const;
	// The Assign dialog for one vertical scene: the pick and the framing
	// apply live, Cancel puts both back.
	void configureScene(const QString &name);
	// On request (layout_log_requested): the layout in the log once the
	// events of a resize are handled.
	void scheduleLayoutLog();
	void logLayout();
	bool layoutLogPending = false;
	void buildRecordingControls(QVBoxLayout *layout);
	void refreshDestinationRows(uint64_t now);

	struct DestinationRow;
	QWidget *destinationBox = nullptr;
	std::vector<std::unique_ptr<DestinationRow>> destinationRows;

	VerticalCanvas *canvas = nullptr;
	VerticalOutput *output = nullptr;
	VerticalPreviewWidget *preview = nullptr;
	ElidedLabel *headerLabel = nullptr;
	// Shown only while Enhanced Broadcasting sends the canvas; above the
	// preview, whose height it takes, so that no button moves.
	QLabel *broadcastLabel = nullptr;
	QListWidget *sceneList = nullptr;
	QPushButton *addButton = nullptr;
	QPushButton *removeButton = nullptr;
	QPushButton *renameButton = nullptr;
	QPushButton *assignButton = nullptr;
	QAbstractButton *settingsButton = nullptr;
	std::function<void()> settingsOpener;
	std::function<void(const QString &)> replayFolderOpener;
	QPushButton *startButton = nullptr;
	QPushButton *stopButton = nullptr;
	ElidedLabel *statusLabel = nullptr;
	QTimer *statusTimer = nullptr;
	// The send rate over the last seconds, from the ticks' byte counts.
	RateMeter rate;
	// What the log was last told, so that it hears of changes only.
	QString loggedStatus;

	// The recording and the replay buffer: a button each that starts and
	// stops, Save, and a line with their state and running time.
	VerticalRecording *recording = nullptr;
	VerticalRecording *replay = nullptr;
	QPushButton *recordButton = nullptr;
	QPushButton *replayButton = nullptr;
	QPushButton *saveReplayButton = nullptr;
	ElidedLabel *recordingLabel = nullptr;
	QString loggedRecording;
	// The last replay saved: its file name and "Show in folder".
	QWidget *replaySavedRow = nullptr;
	ElidedLabel *replaySavedLabel = nullptr;
	QPushButton *showReplayButton = nullptr;
	QString replaySavedFile;
};
