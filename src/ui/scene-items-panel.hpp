#pragma once

#include <cstdint>

#include <QWidget>

class QListWidget;
class QToolButton;
class VerticalPreviewWidget;

// The sources of the vertical scene the preview shows, top first, as the
// host's scene holds them: add one of the collection's sources, remove,
// raise or lower the selected one, show or hide it, lock or unlock it. The
// bound OBS scene's row can be moved, shown and locked but not removed.
// Shown and hidden by its "Sources" button, which the dock places; closed
// at first, when it takes no room.
//
// Every change goes through the host's scene-item API on the UI thread; the
// list is read again after each one and whenever refresh() is called.
class SceneItemsPanel : public QWidget {
	Q_OBJECT

public:
	explicit SceneItemsPanel(VerticalPreviewWidget *preview, QWidget *parent = nullptr);

	// Reads the shown scene's items again.
	void refresh();
	bool isOpen() const;
	// The button that opens and closes the panel, for the dock to place in
	// a row it already has (a layout it is added to takes it over).
	QToolButton *toggleButton() const { return toggle; }

signals:
	// The user changed the items here; it is applied already.
	void itemsChanged();

private:
	// The selected row's item id, 0: none.
	int64_t selectedId() const;
	void fillAddMenu();
	void addSource(const QString &name);
	void removeSelected();
	void moveSelected(bool up);
	void toggleSelected(bool visibility);
	void changed();

	VerticalPreviewWidget *preview;
	QToolButton *toggle = nullptr;
	QWidget *body = nullptr;
	QListWidget *list = nullptr;
	QToolButton *addButton = nullptr;
};
