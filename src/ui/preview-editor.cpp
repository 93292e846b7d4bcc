/*
 * Lets the user select, drag, resize and nudge scene items on the preview. An event filter on the
 * preview sees its mouse and key events first, and a true result keeps an event from the preview.
 * Each press or arrow key reads the items afresh from the host, works out the new item with the
 * item-edit functions and writes it back through apply. Between press and release the drag fields
 * hold the item and its state at the start. The selection's box goes to the graphics thread
 * through an overlay guarded by a mutex.
 */
#include "ui/preview-editor.hpp"

#include <mutex>

#include <QKeyEvent>
#include <QMouseEvent>

#include <graphics/graphics.h>
#include <graphics/matrix4.h>
#include <graphics/vec4.h>
#include <obs.h>

#include "canvas/vertical-canvas.hpp"
#include "ui/preview-geometry.hpp"
#include "ui/vertical-preview-widget.hpp"

// The selection's box as the graphics thread draws it.
class SelectionOverlay : public PreviewOverlay {
public:
	void set(bool shown, const EditBox &box, bool handles)
	{
		// All three values change under one lock, so a frame cannot pair a new box with old
		// handles.
		std::lock_guard<std::mutex> lock(mutex);
		shown_ = shown;
		box_ = box;
		handles_ = handles;
	}

	void draw(uint32_t, uint32_t, float pixel) override
	{
		EditBox box;
		bool handles = false;
		{
			// The lock covers only the copying; drawing from the copies keeps the UI thread from
			// waiting on a frame in set.
			std::lock_guard<std::mutex> lock(mutex);
			if (!shown_)
				return;
			box = box_;
			handles = handles_;
		}
		gs_effect_t *solid = obs_get_base_effect(OBS_EFFECT_SOLID);
		vec4 red;
		vec4_set(&red, 1.0f, 0.0f, 0.0f, 1.0f);
		gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &red);
		// The sizes grow with pixel while the box does not: at a pixel of 3 the lines are 6 thick
		// and the knobs 24 wide.
		const float line = 2.0f * pixel;
		const float knob = 8.0f * pixel;
		while (gs_effect_loop(solid, "Solid")) {
			rect(box.x, box.y, box.width, line);
			// The edges lie inside the box: with a height of 100 and a line of 6 the bottom one
			// starts at 94.
			rect(box.x, box.y + box.height - line, box.width, line);
			rect(box.x, box.y, line, box.height);
			rect(box.x + box.width - line, box.y, line, box.height);
			// Goes back to the loop condition instead of leaving, since gs_effect_loop has to run
			// until it returns false to close the technique.
			if (!handles)
				continue;
			for (EditHandle h : {EditHandle::top_left, EditHandle::top, EditHandle::top_right,
					     EditHandle::right, EditHandle::bottom_right, EditHandle::bottom,
					     EditHandle::bottom_left, EditHandle::left}) {
				const EditPoint p = handle_point(box, h);
				// The knob is centred on its point, so a part of it reaches outside the box.
				rect(p.x - knob / 2.0f, p.y - knob / 2.0f, knob, knob);
			}
		}
	}

private:
	static void rect(float x, float y, float w, float h)
	{
		if (w <= 0.0f || h <= 0.0f)
			return;
		// A sprite of 1 x 1 is stretched to the rectangle by the matrix; push and pop keep that
		// from the next rectangle.
		gs_matrix_push();
		gs_matrix_translate3f(x, y, 0.0f);
		gs_matrix_scale3f(w, h, 1.0f);
		gs_draw_sprite(nullptr, 0, 1, 1);
		gs_matrix_pop();
	}

	std::mutex mutex;
	bool shown_ = false;
	EditBox box_;
	bool handles_ = false;
};

namespace {

struct Collect {
	std::vector<OBSSceneItem> items;
};

// Only gathers the items, each with a reference of its own, so that the work on them happens after
// the enumeration. Returning true keeps the enumeration going.
bool collect_item(obs_scene_t *, obs_sceneitem_t *item, void *param)
{
	static_cast<Collect *>(param)->items.emplace_back(item);
	return true;
}

} // namespace

PreviewEditor::PreviewEditor(VerticalPreviewWidget *preview_)
	: QObject(preview_), preview(preview_), overlay(std::make_shared<SelectionOverlay>())
{
	// Without a focus policy that takes clicks the preview would get no key events for the arrows.
	preview->setFocusPolicy(Qt::ClickFocus);
	preview->installEventFilter(this);
	preview->setOverlay(overlay);
}

PreviewEditor::~PreviewEditor()
{
	// A child of the preview, which may be half destroyed by now: only the
	// overlay, which the preview's frames share, is touched.
	overlay->set(false, {}, false);
}

// An id that the shown scene does not hold is dropped to 0 by refreshOverlay.
void PreviewEditor::selectItem(int64_t id)
{
	selected = id;
	refreshOverlay();
}

// Takes a fresh snapshot at each call and keeps nothing. The result is empty when no canvas is
// drawn, no scene is active, or the host lacks its canvas or the scene.
std::vector<PreviewEditor::Entry> PreviewEditor::entries() const
{
	std::vector<Entry> out;
	VerticalCanvas *canvas = preview->drawnCanvas();
	if (!canvas)
		return out;
	const std::string name = canvas->active_scene_name();
	OBSCanvasAutoRelease host = canvas->host_canvas();
	if (name.empty() || !host)
		return out;
	// The scene pointer below is borrowed from this source, which therefore has to stay referenced
	// until the items are collected.
	OBSSourceAutoRelease source = obs_canvas_get_source_by_name(host, name.c_str());
	obs_scene_t *scene = obs_scene_from_source(source);
	if (!scene)
		return out;
	Collect collected;
	obs_scene_enum_items(scene, collect_item, &collected);

	const std::string bound_uuid = canvas->scene_source_uuid(name);
	const std::string bound_name = canvas->scene_source(name);
	const float cw = static_cast<float>(canvas->config().width);
	const float ch = static_cast<float>(canvas->config().height);
	for (OBSSceneItem &item : collected.items) {
		obs_source_t *src = obs_sceneitem_get_source(item);
		Entry entry;
		EditItem &e = entry.edit;
		const char *uuid = obs_source_get_uuid(src);
		const char *src_name = obs_source_get_name(src);
		// The name counts only when no uuid is stored. With a uuid, a source of the same name but
		// another uuid is not the bound one.
		const bool bound = (!bound_uuid.empty() && uuid && bound_uuid == uuid) ||
				   (bound_uuid.empty() && !bound_name.empty() && src_name && bound_name == src_name);
		e.visible = obs_sceneitem_visible(item);
		e.locked = obs_sceneitem_locked(item);
		if (bound) {
			// Framed by the canvas: it covers the frame.
			e.movable = false;
			e.width = static_cast<uint32_t>(cw);
			e.height = static_cast<uint32_t>(ch);
		} else {
			vec2 pos, scale;
			obs_sceneitem_get_pos(item, &pos);
			obs_sceneitem_get_scale(item, &scale);
			obs_sceneitem_crop crop = {};
			obs_sceneitem_get_crop(item, &crop);
			e.pos = {pos.x, pos.y};
			e.scale = {scale.x, scale.y};
			e.width = obs_source_get_width(src);
			e.height = obs_source_get_height(src);
			e.crop = {crop.left, crop.top, crop.right, crop.bottom};
			if (obs_sceneitem_get_bounds_type(item) != OBS_BOUNDS_NONE) {
				vec2 bounds;
				obs_sceneitem_get_bounds(item, &bounds);
				// Decides which size apply writes back later: the bounds for such an item, the
				// scale for the others.
				e.has_bounds = true;
				e.bounds = {bounds.x, bounds.y};
			}
			// Only a top-left item without rotation is edited here.
			e.movable = obs_sceneitem_get_alignment(item) == (OBS_ALIGN_LEFT | OBS_ALIGN_TOP) &&
				    obs_sceneitem_get_rot(item) == 0.0f;
		}
		entry.item = item;
		out.push_back(std::move(entry));
	}
	return out;
}

// Worked out in the widget's own coordinates, the same as the mouse positions. A canvas of 1080 x
// 1920 in a preview of 500 x 720 gets a viewport 405 wide, so x is 47, y is 0 and the scale 0.375.
CanvasMapping PreviewEditor::mapping() const
{
	VerticalCanvas *canvas = preview->drawnCanvas();
	if (!canvas || !canvas->config().width || !canvas->config().height)
		return {};
	const uint32_t cw = canvas->config().width;
	const uint32_t ch = canvas->config().height;
	const PreviewViewport v = compute_preview_viewport(static_cast<uint32_t>(std::max(1, preview->width())),
							   static_cast<uint32_t>(std::max(1, preview->height())), cw,
							   ch);
	CanvasMapping m;
	m.x = static_cast<float>(v.x);
	m.y = static_cast<float>(v.y);
	// A viewport truncated to no width gets a scale of 1 instead of 0.
	m.scale = v.width ? static_cast<float>(v.width) / static_cast<float>(cw) : 1.0f;
	return m;
}

void PreviewEditor::apply(obs_sceneitem_t *item, const EditItem &e) const
{
	// Begin and end must stay paired: the setters between them take effect as one update, so no
	// frame shows a new position with an old size.
	obs_sceneitem_defer_update_begin(item);
	const vec2 pos = {{{e.pos.x, e.pos.y}}};
	obs_sceneitem_set_pos(item, &pos);
	if (e.has_bounds) {
		const vec2 bounds = {{{e.bounds.x, e.bounds.y}}};
		obs_sceneitem_set_bounds(item, &bounds);
	} else {
		const vec2 scale = {{{e.scale.x, e.scale.y}}};
		obs_sceneitem_set_scale(item, &scale);
	}
	const obs_sceneitem_crop crop = {e.crop.left, e.crop.top, e.crop.right, e.crop.bottom};
	obs_sceneitem_set_crop(item, &crop);
	obs_sceneitem_defer_update_end(item);
}

// Reads the selected item again from the host. A hidden item stays selected but has no outline; a
// locked or unmovable one has an outline without handles.
void PreviewEditor::refreshOverlay()
{
	if (selected) {
		for (const Entry &entry : entries()) {
			if (obs_sceneitem_get_id(entry.item) != selected)
				continue;
			overlay->set(entry.edit.visible, item_box(entry.edit),
				     entry.edit.movable && !entry.edit.locked);
			return;
		}
		// The selected item is gone from the shown scene, so the selection ends too.
		selected = 0;
	}
	overlay->set(false, {}, false);
}

bool PreviewEditor::press(const QPointF &at, Qt::KeyboardModifiers)
{
	const std::vector<Entry> items = entries();
	std::vector<EditItem> edits;
	std::ptrdiff_t selected_index = -1;
	for (const Entry &entry : items) {
		// The edits keep the order of the items, so an index from hit_test fits both lists; -1
		// tells it that nothing is selected.
		if (obs_sceneitem_get_id(entry.item) == selected)
			selected_index = static_cast<std::ptrdiff_t>(edits.size());
		edits.push_back(entry.edit);
	}
	const EditHit hit =
		hit_test(edits, selected_index, mapping(), {static_cast<float>(at.x()), static_cast<float>(at.y())});
	if (hit.index < 0) {
		selectItem(0);
		return false;
	}
	const Entry &entry = items[static_cast<size_t>(hit.index)];
	selectItem(obs_sceneitem_get_id(entry.item));
	if (!entry.edit.movable)
		return false; // the preview pans the bound scene's framing
	dragging = true;
	dragItem = entry.item;
	// The state at the press, kept unchanged during the drag.
	dragFrom = entry.edit;
	dragHandle = hit.handle;
	dragStart = at;
	return true;
}

bool PreviewEditor::move(const QPointF &at, Qt::KeyboardModifiers modifiers)
{
	if (!dragging)
		return false;
	VerticalCanvas *canvas = preview->drawnCanvas();
	if (!canvas)
		return true;
	const EditKeys keys{(modifiers & Qt::ShiftModifier) != 0, (modifiers & Qt::AltModifier) != 0};
	// Computed from the start of the drag and not from the last step, so snapping and rounding do
	// not add up over many moves.
	const EditItem next = drag_item(dragFrom, dragHandle,
					{static_cast<float>(dragStart.x()), static_cast<float>(dragStart.y())},
					{static_cast<float>(at.x()), static_cast<float>(at.y())}, keys, mapping(),
					canvas->config().width, canvas->config().height);
	apply(dragItem, next);
	// Uses the computed item directly, which spares reading the whole scene on each move.
	overlay->set(next.visible, item_box(next), true);
	return true;
}

bool PreviewEditor::release()
{
	if (!dragging)
		return false;
	// The drag ends and its item reference goes back before the signal, so a listener finds no
	// drag in progress.
	dragging = false;
	dragItem = nullptr;
	refreshOverlay();
	emit itemsChanged();
	return true;
}

// Returns true only when an item was nudged; otherwise the key goes on to the preview. Up is -1
// because y grows downwards.
bool PreviewEditor::key(int k, Qt::KeyboardModifiers modifiers)
{
	int dx = 0, dy = 0;
	switch (k) {
	case Qt::Key_Left:
		dx = -1;
		break;
	case Qt::Key_Right:
		dx = 1;
		break;
	case Qt::Key_Up:
		dy = -1;
		break;
	case Qt::Key_Down:
		dy = 1;
		break;
	default:
		return false;
	}
	if (!selected)
		return false;
	for (const Entry &entry : entries()) {
		if (obs_sceneitem_get_id(entry.item) != selected)
			continue;
		if (!entry.edit.movable || entry.edit.locked)
			return false;
		apply(entry.item, nudge_item(entry.edit, dx, dy, (modifiers & Qt::ShiftModifier) != 0));
		refreshOverlay();
		emit itemsChanged();
		return true;
	}
	return false;
}

bool PreviewEditor::eventFilter(QObject *watched, QEvent *event)
{
	if (watched != preview)
		return QObject::eventFilter(watched, event);
	switch (event->type()) {
	case QEvent::MouseButtonPress: {
		auto *e = static_cast<QMouseEvent *>(event);
		// Other buttons pass through and neither start nor end a drag.
		if (e->button() != Qt::LeftButton)
			return false;
		return press(e->position(), e->modifiers());
	}
	case QEvent::MouseMove: {
		auto *e = static_cast<QMouseEvent *>(event);
		return move(e->position(), e->modifiers());
	}
	case QEvent::MouseButtonRelease: {
		auto *e = static_cast<QMouseEvent *>(event);
		if (e->button() != Qt::LeftButton)
			return false;
		return release();
	}
	case QEvent::KeyPress: {
		auto *e = static_cast<QKeyEvent *>(event);
		return key(e->key(), e->modifiers());
	}
	default:
		return false;
	}
}
