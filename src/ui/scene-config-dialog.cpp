#include "ui/scene-config-dialog.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <obs-frontend-api.h>
#include <obs.h>

namespace {

// The host's scenes, each with a reference that goes back with the list.
struct HostSceneList {
	HostSceneList() { obs_frontend_get_scenes(&list); }
	~HostSceneList() { obs_frontend_source_list_free(&list); }
	HostSceneList(const HostSceneList &) = delete;
	HostSceneList &operator=(const HostSceneList &) = delete;

	obs_frontend_source_list list = {};
};

} // namespace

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

	{
		// Names only: the host's references go back at once.
		HostSceneList scenes;
		for (size_t i = 0; i < scenes.list.sources.num; i++) {
			const char *raw = obs_source_get_name(scenes.list.sources.array[i]);
			const QString name = QString::fromUtf8(raw ? raw : "");
			auto *item = new QListWidgetItem(name, sceneList);
			item->setData(Qt::UserRole, name);
			if (!currentSceneName.isEmpty() && name == currentSceneName)
				sceneList->setCurrentItem(item);
		}
	}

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
