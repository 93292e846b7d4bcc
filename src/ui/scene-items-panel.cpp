/*
 * Lists the items of the OBS scene behind the vertical scene in the preview and lets the user
 * change them. No scene or item is held between calls: each action asks the preview for its canvas
 * again, finds the host's scene by name and looks the selected item up by the id stored in its
 * row. A change that goes through is followed by a fresh read of the list and then by
 * itemsChanged(), so listeners find the rows up to date. Changes made elsewhere show only after
 * refresh().
 */
#include "ui/scene-items-panel.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <obs.h>
#include <obs.hpp>

#include "base/module-text.hpp"
#include "canvas/vertical-canvas.hpp"
#include "ui/vertical-preview-widget.hpp"

namespace {

QString text(const char *key)
{
	return QString::fromUtf8(module_text(key));
}

// The host's scene of the vertical scene the preview shows; null when none.
OBSSourceAutoRelease shown_scene(VerticalPreviewWidget *preview)
{
	VerticalCanvas *canvas = preview ? preview->drawnCanvas() : nullptr;
	if (!canvas)
		return nullptr;
	// A canvas with no active scene gives an empty name here, and the callers treat the resulting
	// null as "nothing to list or change".
	const std::string name = canvas->active_scene_name();
	OBSCanvasAutoRelease host = canvas->host_canvas();
	if (name.empty() || !host)
		return nullptr;
	// The lookup hands over a counted reference, which the returned object releases. Callers keep
	// that object in a local for as long as they use the obs_scene_t taken from it, because
	// obs_scene_from_source() adds no reference of its own.
	return OBSSourceAutoRelease(obs_canvas_get_source_by_name(host, name.c_str()));
}

// Storing the pointer as an OBSSceneItem takes a reference, so the items stay valid after the
// enumeration has ended. Returning true asks for the next item.
bool collect(obs_scene_t *, obs_sceneitem_t *item, void *param)
{
	static_cast<std::vector<OBSSceneItem> *>(param)->emplace_back(item);
	return true;
}

// Only inputs are offered; scenes, filters and transitions are passed over. True keeps the
// enumeration going in either case.
bool collect_name(void *param, obs_source_t *source)
{
	if (obs_source_get_type(source) == OBS_SOURCE_TYPE_INPUT)
		static_cast<QStringList *>(param)->append(QString::fromUtf8(obs_source_get_name(source)));
	return true;
}

// Label and tip are locale keys, not finished text. The parent owns the button.
QToolButton *small_button(const char *label, const char *tip, QWidget *parent)
{
	auto *button = new QToolButton(parent);
	button->setText(text(label));
	button->setToolTip(text(tip));
	button->setAutoRaise(true);
	return button;
}

} // namespace

SceneItemsPanel::SceneItemsPanel(VerticalPreviewWidget *preview_, QWidget *parent) : QWidget(parent), preview(preview_)
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setSpacing(2);

	// The toggle starts as a child of the panel, but the panel hides itself below and a hidden
	// widget's children cannot be seen. It has to be placed in a layout outside the panel before
	// the user can open anything.
	toggle = new QToolButton(this);
	toggle->setObjectName("nimbrelSourcesToggle");
	toggle->setText(text("Dock.Sources"));
	toggle->setToolTip(text("Dock.SourcesTip"));
	toggle->setCheckable(true);
	toggle->setAutoRaise(true);
	toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
	toggle->setArrowType(Qt::RightArrow);

	body = new QWidget(this);
	auto *bodyLayout = new QVBoxLayout(body);
	bodyLayout->setContentsMargins(0, 0, 0, 0);
	bodyLayout->setSpacing(2);
	list = new QListWidget(body);
	list->setObjectName("nimbrelSourcesList");
	list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
	// Four rows of the font's height.
	list->setFixedHeight(list->fontMetrics().height() * 4 + 2 * list->frameWidth() + 8);
	bodyLayout->addWidget(list);

	auto *buttons = new QHBoxLayout();
	buttons->setSpacing(2);
	addButton = small_button("Dock.SourceAdd", "Dock.SourceAddTip", body);
	addButton->setObjectName("nimbrelSourceAdd");
	addButton->setPopupMode(QToolButton::InstantPopup);
	addButton->setMenu(new QMenu(addButton));
	// The menu is filled each time it is about to open, so it needs no update when sources are
	// created, renamed or deleted.
	connect(addButton->menu(), &QMenu::aboutToShow, this, &SceneItemsPanel::fillAddMenu);
	QToolButton *removeButton = small_button("Dock.SourceRemove", "Dock.SourceRemoveTip", body);
	removeButton->setObjectName("nimbrelSourceRemove");
	QToolButton *upButton = small_button("Dock.SourceUp", "Dock.SourceUpTip", body);
	upButton->setObjectName("nimbrelSourceUp");
	QToolButton *downButton = small_button("Dock.SourceDown", "Dock.SourceDownTip", body);
	downButton->setObjectName("nimbrelSourceDown");
	QToolButton *eyeButton = small_button("Dock.SourceVisible", "Dock.SourceVisibleTip", body);
	eyeButton->setObjectName("nimbrelSourceVisible");
	QToolButton *lockButton = small_button("Dock.SourceLock", "Dock.SourceLockTip", body);
	lockButton->setObjectName("nimbrelSourceLock");
	for (QToolButton *b : {addButton, removeButton, upButton, downButton, eyeButton, lockButton})
		buttons->addWidget(b);
	buttons->addStretch(1);
	bodyLayout->addLayout(buttons);
	layout->addWidget(body);
	// Closed, the panel takes no room at all: its toggle sits where the
	// dock puts it (toggleButton()).
	hide();

	// The list is not read while building, so opening the panel fills it and also catches up with
	// changes made while it was closed.
	connect(toggle, &QToolButton::toggled, this, [this](bool open) {
		toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
		setVisible(open);
		if (open)
			refresh();
	});
	connect(removeButton, &QToolButton::clicked, this, &SceneItemsPanel::removeSelected);
	connect(upButton, &QToolButton::clicked, this, [this] { moveSelected(true); });
	connect(downButton, &QToolButton::clicked, this, [this] { moveSelected(false); });
	connect(eyeButton, &QToolButton::clicked, this, [this] { toggleSelected(true); });
	connect(lockButton, &QToolButton::clicked, this, [this] { toggleSelected(false); });
}

// Asks the button rather than isVisible(), which would also be false while an open panel sits in a
// hidden dock.
bool SceneItemsPanel::isOpen() const
{
	return toggle->isChecked();
}

int64_t SceneItemsPanel::selectedId() const
{
	const QListWidgetItem *row = list->currentItem();
	return row ? row->data(Qt::UserRole).toLongLong() : 0;
}

void SceneItemsPanel::refresh()
{
	// The id is noted before clear() drops the rows. The selection thus follows its item when the
	// order changes, and no row is selected again if the item is gone.
	const int64_t keep = selectedId();
	list->clear();
	OBSSourceAutoRelease source = shown_scene(preview);
	obs_scene_t *scene = obs_scene_from_source(source);
	if (!scene)
		return;
	std::vector<OBSSceneItem> items;
	// OBS enumerates from the bottom item to the top one: a camera lying over a background arrives
	// as background, camera and is listed as camera, background.
	obs_scene_enum_items(scene, collect, &items);
	// Top first, as OBS lists a scene's sources.
	std::reverse(items.begin(), items.end());
	for (const OBSSceneItem &item : items) {
		QString label = QString::fromUtf8(obs_source_get_name(obs_sceneitem_get_source(item)));
		if (!obs_sceneitem_visible(item))
			label += text("Dock.SourceHidden");
		if (obs_sceneitem_locked(item))
			label += text("Dock.SourceLocked");
		auto *row = new QListWidgetItem(label, list);
		const int64_t id = obs_sceneitem_get_id(item);
		row->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(id));
		if (id == keep)
			list->setCurrentItem(row);
	}
}

void SceneItemsPanel::fillAddMenu()
{
	QMenu *menu = addButton->menu();
	menu->clear();
	QStringList names;
	obs_enum_sources(collect_name, &names);
	names.sort(Qt::CaseInsensitive);
	// Each action keeps its own copy of the name, and addSource() looks the source up again, since
	// it may have gone between opening the menu and the click.
	for (const QString &name : names)
		menu->addAction(name, this, [this, name] { addSource(name); });
}

void SceneItemsPanel::addSource(const QString &name)
{
	OBSSourceAutoRelease scene_source = shown_scene(preview);
	obs_scene_t *scene = obs_scene_from_source(scene_source);
	OBSSourceAutoRelease source = obs_get_source_by_name(name.toUtf8().constData());
	if (!scene || !source)
		return;
	// This places the existing source in the scene rather than copying it. The returned item is
	// owned by the scene, so it is used only while scene_source is held.
	obs_sceneitem_t *item = obs_scene_add(scene, source);
	if (!item)
		return;
	// changed() is not used here because the new row has to become the current one between the
	// refresh and the signal.
	refresh();
	for (int i = 0; i < list->count(); i++)
		if (list->item(i)->data(Qt::UserRole).toLongLong() == obs_sceneitem_get_id(item))
			list->setCurrentRow(i);
	emit itemsChanged();
}

void SceneItemsPanel::removeSelected()
{
	OBSSourceAutoRelease scene_source = shown_scene(preview);
	obs_scene_t *scene = obs_scene_from_source(scene_source);
	obs_sceneitem_t *item = scene ? obs_scene_find_sceneitem_by_id(scene, selectedId()) : nullptr;
	VerticalCanvas *canvas = preview->drawnCanvas();
	if (!item || !canvas)
		return;
	// The bound OBS scene goes only through Assign.
	const std::string bound = canvas->scene_source_uuid(canvas->active_scene_name());
	const char *uuid = obs_source_get_uuid(obs_sceneitem_get_source(item));
	// Compared by uuid, so a renamed scene is still recognised. An empty value means that no OBS
	// scene is bound, and then every item can be removed.
	if (!bound.empty() && uuid && bound == uuid)
		return;
	obs_sceneitem_remove(item);
	changed();
}

// Moves the item one step. Up means nearer the front, which is also one row higher in the list.
void SceneItemsPanel::moveSelected(bool up)
{
	OBSSourceAutoRelease scene_source = shown_scene(preview);
	obs_scene_t *scene = obs_scene_from_source(scene_source);
	obs_sceneitem_t *item = scene ? obs_scene_find_sceneitem_by_id(scene, selectedId()) : nullptr;
	if (!item)
		return;
	obs_sceneitem_set_order(item, up ? OBS_ORDER_MOVE_UP : OBS_ORDER_MOVE_DOWN);
	changed();
}

// True flips the visibility, false flips the lock; the new state comes from the item itself, not
// from the row's text.
void SceneItemsPanel::toggleSelected(bool visibility)
{
	OBSSourceAutoRelease scene_source = shown_scene(preview);
	obs_scene_t *scene = obs_scene_from_source(scene_source);
	obs_sceneitem_t *item = scene ? obs_scene_find_sceneitem_by_id(scene, selectedId()) : nullptr;
	if (!item)
		return;
	if (visibility)
		obs_sceneitem_set_visible(item, !obs_sceneitem_visible(item));
	else
		obs_sceneitem_set_locked(item, !obs_sceneitem_locked(item));
	changed();
}

void SceneItemsPanel::changed()
{
	refresh();
	emit itemsChanged();
}
