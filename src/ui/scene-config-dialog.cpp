/*
 * Lets the user pick a host scene for a vertical scene, choose whether to follow it, and set its
 * framing. The framing lives in current, and the controls only mirror it: a change by the user
 * goes from the controls into current, back to the controls through showFraming, and then to the
 * listener. The flag showing keeps the controls' own signals out of that path while they are being
 * filled. The framing controls stay hidden until setFraming is called. Scene and framing listeners
 * run while the dialog is open, before it is accepted or cancelled.
 */
#include "ui/scene-config-dialog.hpp"

#include <cmath>

#include <QCheckBox>
#include <QColor>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <obs-frontend-api.h>
#include <obs.h>

#include "base/module-text.hpp"

namespace {

// Slider steps: pan in hundredths of its range, zoom in hundredths of x.
constexpr int pan_steps = 100;
// A pan of -0.5 stands at -50 on its slider, a zoom of 1.25 at 125.
constexpr int zoom_steps = 100;

QString text(const char *key)
{
	return QString::fromUtf8(module_text(key));
}

QSlider *make_slider(int low, int high, QWidget *parent)
{
	auto *slider = new QSlider(Qt::Horizontal, parent);
	slider->setRange(low, high);
	slider->setSingleStep(1);
	// A tenth of the range: 20 steps for a pan slider from -100 to 100.
	slider->setPageStep((high - low) / 10);
	return slider;
}

// The host's colour values are 0xAABBGGRR; the alpha byte is not the
// dialog's to change.
QColor color_of(uint32_t value)
{
	// Red is the lowest byte: 0xFF3366CC gives red 0xCC, green 0x66 and blue 0x33, shown as
	// #CC6633.
	return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
		      static_cast<int>((value >> 16) & 0xFF));
}

// The reverse of color_of, with the alpha byte taken from the old value: #CC6633 with an old value
// of 0x80000000 gives 0x803366CC.
uint32_t value_of(const QColor &color, uint32_t keep_alpha_of)
{
	return (keep_alpha_of & 0xFF000000u) | (static_cast<uint32_t>(color.blue()) << 16) |
	       (static_cast<uint32_t>(color.green()) << 8) | static_cast<uint32_t>(color.red());
}

// The host's scenes, each with a reference that goes back with the list.
struct HostSceneList {
	HostSceneList() { obs_frontend_get_scenes(&list); }
	~HostSceneList() { obs_frontend_source_list_free(&list); }
	// A copy would free the same list a second time.
	HostSceneList(const HostSceneList &) = delete;
	HostSceneList &operator=(const HostSceneList &) = delete;

	// Zeroed before the constructor's body runs, so the host fills an empty list.
	obs_frontend_source_list list = {};
};

} // namespace

SceneConfigDialog::SceneConfigDialog(const QString &verticalSceneName, const QString &currentSceneName, QWidget *parent)
	: QDialog(parent)
{
	setWindowTitle(text("SceneDialog.Title").arg(verticalSceneName));
	setMinimumSize(320, 400);

	auto *layout = new QVBoxLayout(this);

	auto *explanation = new QLabel(text("SceneDialog.Explanation"), this);
	explanation->setWordWrap(true);
	explanation->setStyleSheet("font-size: 11px; margin-bottom: 6px;");
	layout->addWidget(explanation);

	sceneList = new QListWidget(this);
	auto *none = new QListWidgetItem(text("SceneDialog.None"), sceneList);
	// The entry for no scene carries an empty name, which is also what selectedSceneName returns
	// when no row is current.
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
	// Connected after the list is filled, so the first selection tells nobody. The handler uses
	// the follow box, which is created further down; nothing may change the current row before
	// that.
	connect(sceneList, &QListWidget::currentItemChanged, this, [this] {
		follow->setEnabled(!selectedSceneName().isEmpty());
		if (scenePicked)
			scenePicked(selectedSceneName());
	});
	layout->addWidget(sceneList);

	follow = new QCheckBox(text("SceneDialog.Follow"), this);
	follow->setObjectName("followScene");
	follow->setToolTip(text("SceneDialog.FollowTip"));
	follow->setEnabled(!selectedSceneName().isEmpty());
	layout->addWidget(follow);

	// Hidden until a framing is given.
	framingBox = new QGroupBox(text("Framing"), this);
	auto *form = new QFormLayout(framingBox);
	mode = new QComboBox(framingBox);
	mode->addItem(text("Framing.Cover"), static_cast<int>(FramingMode::cover));
	mode->addItem(text("Framing.Fit"), static_cast<int>(FramingMode::fit));
	mode->addItem(text("Framing.BlurredFill"), static_cast<int>(FramingMode::blurred_fill));
	form->addRow(text("Framing.Mode"), mode);
	panX = make_slider(-pan_steps, pan_steps, framingBox);
	form->addRow(text("Framing.PanX"), panX);
	panY = make_slider(-pan_steps, pan_steps, framingBox);
	form->addRow(text("Framing.PanY"), panY);
	auto *zoomRow = new QHBoxLayout();
	zoom = make_slider(static_cast<int>(framing_min_zoom * zoom_steps),
			   static_cast<int>(framing_max_zoom * zoom_steps), framingBox);
	zoomValue = new QLabel(framingBox);
	zoomValue->setMinimumWidth(40);
	zoomRow->addWidget(zoom);
	zoomRow->addWidget(zoomValue);
	form->addRow(text("Framing.Zoom"), zoomRow);
	fillColor = new QPushButton(framingBox);
	fillColor->setObjectName("framingFillColor");
	fillColor->setAutoDefault(false);
	form->addRow(text("Framing.FillColor"), fillColor);
	auto *reset = new QPushButton(text("Framing.Reset"), framingBox);
	reset->setObjectName("framingReset");
	// Enter still means OK.
	reset->setAutoDefault(false);
	form->addRow(QString(), reset);
	framingBox->setVisible(false);
	layout->addWidget(framingBox);

	// Connected only now, because adding the modes and setting the zoom range already change
	// values and would run the handler on half-built controls.
	connect(mode, qOverload<int>(&QComboBox::currentIndexChanged), this, &SceneConfigDialog::onControlsChanged);
	connect(panX, &QSlider::valueChanged, this, &SceneConfigDialog::onControlsChanged);
	connect(panY, &QSlider::valueChanged, this, &SceneConfigDialog::onControlsChanged);
	connect(zoom, &QSlider::valueChanged, this, &SceneConfigDialog::onControlsChanged);
	connect(reset, &QPushButton::clicked, this, &SceneConfigDialog::resetFraming);
	connect(fillColor, &QPushButton::clicked, this, &SceneConfigDialog::chooseFillColor);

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

void SceneConfigDialog::setFollowsScene(bool follows)
{
	follow->setChecked(follows);
}

// The box keeps its tick while it is disabled, so the tick alone is not enough: without a scene
// there is nothing to follow.
bool SceneConfigDialog::followsScene() const
{
	return follow->isChecked() && !selectedSceneName().isEmpty();
}

// The listener hears of later changes only; it is not called for the scene that is selected now.
void SceneConfigDialog::setScenePicked(SceneListener listener)
{
	scenePicked = std::move(listener);
}

// Shows the clamped framing without calling the listener, even if clamping changed it. The caller
// gets only what the user changes afterwards.
void SceneConfigDialog::setFraming(const Framing &framing, FramingListener changed)
{
	listener = std::move(changed);
	current = clamp_framing(framing);
	showFraming();
	framingBox->setVisible(true);
}

// Goes back to the default framing, fill colour included, and calls the listener even when nothing
// differs.
void SceneConfigDialog::resetFraming()
{
	current = Framing();
	showFraming();
	if (listener)
		listener(current);
}

void SceneConfigDialog::showFraming()
{
	// Each setter below may run onControlsChanged at once. Without the flag, setting the mode
	// would read the sliders' old values and overwrite current before they are shown.
	showing = true;
	mode->setCurrentIndex(mode->findData(static_cast<int>(current.mode)));
	// Rounded, not truncated: a pan of 0.567 stands at 57 instead of 56.
	panX->setValue(static_cast<int>(std::lround(current.pan_x * pan_steps)));
	panY->setValue(static_cast<int>(std::lround(current.pan_y * pan_steps)));
	zoom->setValue(static_cast<int>(std::lround(current.zoom * zoom_steps)));
	showing = false;
	// Pan and zoom belong to cover; fit shows the whole source.
	const bool cover = current.mode == FramingMode::cover;
	panX->setEnabled(cover);
	panY->setEnabled(cover);
	zoom->setEnabled(cover);
	zoomValue->setText(QString::number(current.zoom, 'f', 2) + QString::fromUtf8("×"));
	// The colour behind a fitted source only: the swatch is the user's colour.
	fillColor->setEnabled(current.mode == FramingMode::fit);
	const QColor fill = color_of(current.fill_color);
	QPixmap swatch(fillColor->fontMetrics().height() * 2, fillColor->fontMetrics().height());
	swatch.fill(fill);
	fillColor->setIcon(QIcon(swatch));
	fillColor->setIconSize(swatch.size());
	fillColor->setText(fill.name(QColor::HexRgb).toUpper());
}

void SceneConfigDialog::chooseFillColor()
{
	QColorDialog dialog(color_of(current.fill_color), this);
	dialog.setWindowTitle(text("Framing.FillColorTitle"));
	// Qt's own dialog, the same on every desktop.
	dialog.setOption(QColorDialog::DontUseNativeDialog);
	// A cancelled dialog leaves the framing untouched; the listener hears of the colour only after
	// OK, not while it is being tried out.
	if (dialog.exec() != QDialog::Accepted)
		return;
	Framing next = current;
	next.fill_color = value_of(dialog.currentColor(), current.fill_color);
	if (next == current)
		return;
	current = next;
	showFraming();
	if (listener)
		listener(current);
}

void SceneConfigDialog::onControlsChanged()
{
	if (showing)
		return;
	// Starts from current so that the fill colour, which none of these controls holds, is kept.
	Framing next = current;
	next.mode = static_cast<FramingMode>(mode->currentData().toInt());
	next.pan_x = static_cast<float>(panX->value()) / pan_steps;
	next.pan_y = static_cast<float>(panY->value()) / pan_steps;
	next.zoom = static_cast<float>(zoom->value()) / zoom_steps;
	// Clamped before the comparison, so a change that clamping undoes does not reach the listener.
	next = clamp_framing(next);
	if (next == current)
		return;
	current = next;
	// Brings the sliders, the zoom text and the enabled state in line with the clamped result
	// before the listener is told.
	showFraming();
	if (listener)
		listener(current);
}

// Same as selecting the row and pressing OK, also for the entry without a scene.
void SceneConfigDialog::onItemDoubleClicked()
{
	accept();
}
