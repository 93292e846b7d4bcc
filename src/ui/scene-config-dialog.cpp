#include "ui/scene-config-dialog.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <obs-frontend-api.h>
#include <obs.h>

SceneConfigDialog::SceneConfigDialog(const QString &verticalSceneName, const QString &currentSceneName, QWidget *parent)
	: QDialog(parent)
{
	setWindowTitle(QString::fromUtf8("Assign OBS Scene — ") + verticalSceneName);
	setMinimumSize(320, 400);

	auto *layout = new QVBoxLayout(this);

	auto *explanation = new QLabel(QString::fromUtf8("Select an OBS scene to render in this vertical slot.\n"
							 "Build your 9:16 layout inside that OBS scene using\n"
							 "OBS's normal scene editor — all changes appear live."),
				       this);
	explanation->setWordWrap(true);
	explanation->setStyleSheet("font-size: 11px; margin-bottom: 6px;");
	layout->addWidget(explanation);

	sceneList = new QListWidget(this);
	auto *none = new QListWidgetItem("(None)", sceneList);
	none->setData(Qt::UserRole, QString());
	if (currentSceneName.isEmpty())
		sceneList->setCurrentItem(none);

	obs_frontend_source_list scenes = {};
	obs_frontend_get_scenes(&scenes);
	for (size_t i = 0; i < scenes.sources.num; i++) {
		const char *raw = obs_source_get_name(scenes.sources.array[i]);
		const QString name = QString::fromUtf8(raw ? raw : "");
		auto *item = new QListWidgetItem(name, sceneList);
		item->setData(Qt::UserRole, name);
		if (!currentSceneName.isEmpty() && name == currentSceneName)
			sceneList->setCurrentItem(item);
	}
	// Names only: the host's references go back at once.
	obs_frontend_source_list_free(&scenes);

	connect(sceneList, &QListWidget::itemDoubleClicked, this, &SceneConfigDialog::onItemDoubleClicked);
	layout->addWidget(sceneList);

	auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
	connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
	connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
	layout->addWidget(buttons);
}

SceneConfigDialog::~SceneConfigDialog() = default;

QString SceneConfigDialog::selectedSceneName() const
{
	QListWidgetItem *item = sceneList->currentItem();
	return item ? item->data(Qt::UserRole).toString() : QString();
}

void SceneConfigDialog::onItemDoubleClicked()
{
	accept();
}
