#pragma once

#include <functional>

#include <QDialog>
#include <QString>

#include "canvas/framing.hpp"

class QCheckBox;
class QColor;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;

// Picks the OBS scene that one vertical scene shows, or none. It only offers
// the host's scenes as they were when it was built and reports the choice.
// With a framing given, it also sets how that scene frames its source: the
// mode, pan and zoom, each change reported at once so the preview follows.
class SceneConfigDialog : public QDialog {
	Q_OBJECT

public:
	using FramingListener = std::function<void(const Framing &)>;
	using SceneListener = std::function<void(const QString &)>;

	SceneConfigDialog(const QString &verticalSceneName, const QString &currentSceneName, QWidget *parent = nullptr);
	~SceneConfigDialog() override;

	// The current row's name; empty for "(None)" and when no row is current.
	QString selectedSceneName() const;

	// "Follow this OBS scene": whether the vertical scene becomes the active
	// one whenever the OBS scene picked goes to the main canvas's program.
	// Unticked until set; offered only while a scene is picked.
	void setFollowsScene(bool follows);
	// Ticked with a scene picked ("(None)" follows none).
	bool followsScene() const;
	QCheckBox *followBox() const { return follow; }

	// Every change of the current row calls `listener` with its name (empty
	// for "(None)"), so that the preview shows the pick before OK.
	void setScenePicked(SceneListener listener);

	// Shows the framing controls at `framing`; every change of them calls
	// `listener` with the new framing.
	void setFraming(const Framing &framing, FramingListener listener);
	Framing framing() const { return current; }
	// Back to cover-and-centre (the Reset button).
	void resetFraming();

	QComboBox *modeBox() const { return mode; }
	QSlider *panXSlider() const { return panX; }
	QSlider *panYSlider() const { return panY; }
	QSlider *zoomSlider() const { return zoom; }
	// Fit's fill colour: shows it, and opens a colour dialog when pressed.
	QPushButton *fillColorButton() const { return fillColor; }

private slots:
	void onItemDoubleClicked();

private:
	void showFraming();
	void onControlsChanged();
	// The colour dialog, modal; a colour chosen there is reported at once.
	void chooseFillColor();

	QListWidget *sceneList = nullptr;
	QCheckBox *follow = nullptr;
	QGroupBox *framingBox = nullptr;
	QComboBox *mode = nullptr;
	QSlider *panX = nullptr;
	QSlider *panY = nullptr;
	QSlider *zoom = nullptr;
	QLabel *zoomValue = nullptr;
	QPushButton *fillColor = nullptr;
	Framing current;
	FramingListener listener;
	SceneListener scenePicked;
	bool showing = false;
};
