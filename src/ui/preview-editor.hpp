#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointF>

#include <obs.hpp>

#include "ui/item-edit.hpp"

class VerticalPreviewWidget;
class SelectionOverlay;

// Edits the shown vertical scene's items with the mouse and the arrow keys on
// the dock's preview, as OBS's own preview does: a click selects the topmost
// visible, unlocked item under the pointer, dragging moves it (snapping to
// the frame's edges and centre), its handles resize it (Shift frees the
// aspect, Alt crops), the arrows nudge it. What the items are and where they
// go comes from item-edit; the result is written to the host's scene item on
// the UI thread in one deferred update.
//
// The bound OBS scene's item is framed by the canvas: it is selectable only,
// and a drag on it goes on to the preview, which pans its framing.
//
// The selection's outline and handles are drawn into the preview's own
// render through its overlay, never into the canvas's mix.
class PreviewEditor : public QObject {
	Q_OBJECT

public:
	explicit PreviewEditor(VerticalPreviewWidget *preview);
	~PreviewEditor() override;

	// The host's id of the selected item in the shown vertical scene, 0: none.
	int64_t selectedItem() const { return selected; }
	void selectItem(int64_t id);

signals:
	// The user changed an item here; it is applied already.
	void itemsChanged();

protected:
	bool eventFilter(QObject *watched, QEvent *event) override;

private:
	struct Entry {
		OBSSceneItem item;
		EditItem edit;
	};
	// The shown vertical scene's items, bottom to top, as the host holds them now.
	std::vector<Entry> entries() const;
	CanvasMapping mapping() const;
	void apply(obs_sceneitem_t *item, const EditItem &edit) const;
	// The overlay follows the selection's box (none when nothing is selected).
	void refreshOverlay();

	bool press(const QPointF &at, Qt::KeyboardModifiers modifiers);
	bool move(const QPointF &at, Qt::KeyboardModifiers modifiers);
	bool release();
	bool key(int key, Qt::KeyboardModifiers modifiers);

	VerticalPreviewWidget *preview;
	int64_t selected = 0;
	// A drag in progress on an item: the item, the handle, where it began.
	bool dragging = false;
	OBSSceneItem dragItem;
	EditItem dragFrom;
	EditHandle dragHandle = EditHandle::none;
	QPointF dragStart;
	std::shared_ptr<SelectionOverlay> overlay;
};
