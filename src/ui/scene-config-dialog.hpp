#pragma once

#include <QDialog>
#include <QString>

class QListWidget;

// Picks the OBS scene that one vertical scene shows, or none. It only offers
// the host's scenes as they were when it was built and reports the choice.
class SceneConfigDialog : public QDialog {
	Q_OBJECT

public:
	SceneConfigDialog(const QString &verticalSceneName, const QString &currentSceneName, QWidget *parent = nullptr);
	~SceneConfigDialog() override;

	// The current row's name; empty for "(None)" and when no row is current.
	QString selectedSceneName() const;

private slots:
	void onItemDoubleClicked();

private:
	QListWidget *sceneList = nullptr;
};
