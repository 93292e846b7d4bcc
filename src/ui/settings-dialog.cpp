/*
 * Edits the vertical canvas's settings and its stream destinations on a private copy, loaded when
 * the dialog is built. Widgets are created first, then filled from the copy, and the dialog is
 * sized last. Save checks the server, writes the widgets back into the copy, stores it, emits
 * settingsSaved() and closes; Cancel drops the copy. The list of further destinations changes the
 * copy directly, through a child dialog for adding and editing. Destination 0 belongs to the
 * Stream and Encoding groups, so the copy must hold at least one, and list row r stands for
 * destination r + 1.
 */
#include "ui/settings-dialog.hpp"

#include <algorithm>
#include <climits>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVBoxLayout>

#include <obs-frontend-api.h>
#include <obs.h>

#include "base/module-log.hpp"

#include "base/module-text.hpp"
#include "canvas/vertical-transition.hpp"
#include "config/config-store.hpp"
#include "config/setting-limits.hpp"
#include "output/encoder-setup.hpp"
#include "output/recording-path.hpp"
#include "output/vertical-recording.hpp"
#include "ui/layout-audit.hpp"

namespace {

// A spin box that takes even numbers only: an odd number typed in is not
// accepted as it stands and is brought one down (one up at the minimum)
// when the edit ends.
class EvenSpinBox : public QSpinBox {
public:
	using QSpinBox::QSpinBox;

protected:
	// An odd number becomes Intermediate, not Invalid, since Invalid would block the keystroke:
	// typing 1920 passes through 19. If the edit ends on 1921, the text is not acceptable and Qt
	// calls fixup().
	QValidator::State validate(QString &text, int &pos) const override
	{
		QValidator::State state = QSpinBox::validate(text, pos);
		if (state == QValidator::Acceptable && (valueFromText(text) & 1))
			state = QValidator::Intermediate;
		return state;
	}
	// Takes the number out of its prefix and suffix, clamps it to the range and makes it even:
	// 1081 becomes 1080. Only where one less would fall below the minimum does it go up, so 1 with
	// a minimum of 1 becomes 2.
	void fixup(QString &text) const override
	{
		QSpinBox::fixup(text);
		QString core = text;
		if (!prefix().isEmpty() && core.startsWith(prefix()))
			core.remove(0, prefix().size());
		if (!suffix().isEmpty() && core.endsWith(suffix()))
			core.chop(suffix().size());
		// Text that holds no whole number stays as the base class left it, rather than being read
		// as 0.
		bool ok = false;
		int value = core.trimmed().toInt(&ok);
		if (!ok)
			return;
		value = std::clamp(value, minimum(), maximum());
		if (value & 1)
			value = value - 1 >= minimum() ? value - 1 : value + 1;
		// The prefix and suffix are put back because Qt validates the whole displayed text again
		// after this call.
		text = prefix() + textFromValue(value) + suffix();
	}
};

// Turns a rule into a spin box owned by the parent. The rule's limits must fit an int. With
// CorrectToNearestValue a number typed outside the range goes to the nearer limit when the edit
// ends, instead of the previous value coming back.
QSpinBox *make_spin(QWidget *parent, const UintRule &rule, int step, const QString &suffix)
{
	QSpinBox *spin = rule.even ? new EvenSpinBox(parent) : new QSpinBox(parent);
	spin->setRange(static_cast<int>(rule.minimum), static_cast<int>(rule.maximum));
	spin->setSingleStep(step);
	spin->setSuffix(suffix);
	spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
	// Never narrower than its widest value with its suffix, in the theme's
	// own font and padding: no clipped digits.
	spin->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
	return spin;
}

// The rule of a field, beside it, with the unit's text (a locale key).
QLabel *make_rule_label(const UintRule &rule, const char *unit, QWidget *parent)
{
	const QString range = QString::fromUtf8(module_text(rule.even ? "Settings.EvenRange" : "Settings.Range"))
				      .arg(rule.minimum)
				      .arg(rule.maximum);
	auto *label = new QLabel(range + QString::fromUtf8(module_text(unit)), parent);
	return label;
}

// The field takes the spare width and the widget beside it keeps its own. The row has no parent
// until the caller adds it to a form, which then owns it.
QHBoxLayout *row_of(QWidget *field, QWidget *beside)
{
	auto *row = new QHBoxLayout();
	row->addWidget(field, 1);
	row->addWidget(beside);
	return row;
}

// Writes a frame rate with at most two decimals and no trailing zeros: 60/1 gives "60", 30000/1001
// gives "29.97", 25/2 goes from "12.50" to "12.5", and 60/2 goes from "30.00" through "30." to
// "30". The denominator must not be 0.
QString rate_text(uint32_t num, uint32_t den)
{
	if (den == 1)
		return QString::number(num);
	QString decimal = QString::number(static_cast<double>(num) / den, 'f', 2);
	while (decimal.endsWith('0'))
		decimal.chop(1);
	if (decimal.endsWith('.'))
		decimal.chop(1);
	return decimal;
}

// Wide enough for its placeholder in the theme's font and frame: the hint
// of what the field takes is read whole.
void fit_placeholder(QLineEdit *edit)
{
	// The style is asked what a line edit needs around text of this size, so it has to see the
	// same frame width and state the real widget has. The result is only a minimum; a layout may
	// still make the field wider.
	QStyleOptionFrame option;
	option.initFrom(edit);
	option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
	const QMargins margins = edit->textMargins();
	// The line edit's own margin beside its text, as Qt lays it out.
	const int inner = 2 * 2;
	const QSize text(edit->fontMetrics().horizontalAdvance(edit->placeholderText()) + margins.left() +
				 margins.right() + inner,
			 edit->fontMetrics().height());
	edit->setMinimumWidth(edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, edit).width());
}

// The stored values are unsigned; anything beyond int must clamp to the top
// of the range rather than wrap to a negative number.
int to_spin_value(uint32_t value)
{
	// For example 3000000000 becomes 2147483647, which setValue() then lowers to the box's own
	// maximum. A plain cast would give a negative number and end at the minimum.
	return static_cast<int>(std::min<uint32_t>(value, INT_MAX));
}

} // namespace

// The order matters: signals are connected before loadValues() so that filling the widgets also
// updates what depends on them, and fitToScreen() comes last because it measures finished groups
// with their texts.
SettingsDialog::SettingsDialog(QWidget *parent) : QDialog(parent), edited(load_vertical_settings())
{
	setWindowTitle(QString::fromUtf8(module_text("Settings.Title")));
	setModal(true);

	// The groups in two columns (the stream and its picture; what the canvas
	// does and records), in an area that scrolls when the screen is shorter
	// than they are; Save and Cancel below it, always in view. Spacing and
	// margins are the style's.
	auto *outer = new QVBoxLayout(this);
	scroll = new QScrollArea(this);
	scroll->setObjectName("settings_scroll");
	scroll->setWidgetResizable(true);
	scroll->setFrameShape(QFrame::NoFrame);
	auto *page = new QWidget(scroll);
	page->setObjectName("settings_page");
	auto *columns = new QHBoxLayout(page);
	columns->setContentsMargins(0, 0, 0, 0);
	auto *left = new QVBoxLayout();
	auto *right = new QVBoxLayout();
	columns->addLayout(left, 1);
	columns->addLayout(right, 1);
	// make_group captures this pointer by reference, so pointing it at the other column further
	// down sends every later group there.
	QVBoxLayout *layout = left;

	// Returns the group as parent for its widgets and the form that takes their rows.
	auto make_group = [&](const char *title_key) {
		auto *group = new QGroupBox(QString::fromUtf8(module_text(title_key)), page);
		auto *form = new QFormLayout(group);
		layout->addWidget(group);
		return std::make_pair(group, form);
	};

	auto [stream_group, stream_form] = make_group("Settings.Stream");
	buildStreamGroup(stream_group, stream_form);

	auto [encoding_group, encoding_form] = make_group("Settings.Encoding");
	bitrate_spin =
		make_spin(encoding_group, video_bitrate_rule, 100, QString::fromUtf8(module_text("Settings.Kbps")));
	encoding_form->addRow(QString::fromUtf8(module_text("Settings.VideoBitrate")),
			      row_of(bitrate_spin,
				     make_rule_label(video_bitrate_rule, "Settings.Kbps", encoding_group)));
	// The presets are shown by their own names, untranslated: loadValues() finds the stored one by
	// this text and Save stores the text as it stands.
	preset_combo = new QComboBox(encoding_group);
	for (const char *preset : encoder_presets)
		preset_combo->addItem(preset);
	encoding_form->addRow(QString::fromUtf8(module_text("Settings.EncoderPreset")), preset_combo);
	// Each choice with the audio bitrate it adds to the stream.
	audio_tracks_combo = new QComboBox(encoding_group);
	audio_tracks_combo->setObjectName("audio_tracks");
	for (auto [tracks, name] :
	     {std::pair{AudioTracks::all, "AudioTracks.All"}, {AudioTracks::first, "AudioTracks.First"}})
		audio_tracks_combo->addItem(QString::fromUtf8(module_text(name)) + QString::fromUtf8(" — ") +
						    QString::fromUtf8(module_text("AudioTracks.Adds"))
							    .replace("%1", QString::number(audio_bitrate_of(tracks))),
					    static_cast<int>(tracks));
	// Each entry carries its AudioTracks value as item data. Loading and saving go by that value,
	// so the order and wording of the entries can change freely.
	encoding_form->addRow(QString::fromUtf8(module_text("AudioTracks")) + ":", audio_tracks_combo);

	auto [canvas_group, canvas_form] = make_group("Settings.Canvas");
	width_spin = make_spin(canvas_group, canvas_width_rule, 2, QString::fromUtf8(module_text("Settings.Px")));
	canvas_form->addRow(QString::fromUtf8(module_text("Settings.Width")),
			    row_of(width_spin, make_rule_label(canvas_width_rule, "Settings.Px", canvas_group)));
	height_spin = make_spin(canvas_group, canvas_height_rule, 2, QString::fromUtf8(module_text("Settings.Px")));
	canvas_form->addRow(QString::fromUtf8(module_text("Settings.Height")),
			    row_of(height_spin, make_rule_label(canvas_height_rule, "Settings.Px", canvas_group)));
	auto *fps_row = new QHBoxLayout();
	fps_num_spin = make_spin(canvas_group, fps_num_rule, 1, QString());
	auto *slash = new QLabel("/", canvas_group);
	slash->setAlignment(Qt::AlignCenter);
	fps_den_spin = make_spin(canvas_group, fps_den_rule, 1, QString());
	fps_row->addWidget(fps_num_spin);
	fps_row->addWidget(slash);
	fps_row->addWidget(fps_den_spin);
	canvas_form->addRow(QString::fromUtf8(module_text("Settings.Fps")), fps_row);
	// The vertical canvas renders with the host's main frames; the note says
	// what the entered rate gives against them.
	obs_video_info main_video = {};
	// Both parts must be non-zero before they are kept, since the rate is later divided by its
	// denominator. When the host gives no usable rate, on_fps_changed() falls back to a general
	// note.
	if (obs_get_video_info(&main_video) && main_video.fps_num && main_video.fps_den) {
		main_fps_num = main_video.fps_num;
		main_fps_den = main_video.fps_den;
	}
	fps_note = new QLabel(canvas_group);
	fps_note->setObjectName("fps_note");
	fps_note->setWordWrap(true);
	canvas_form->addRow(fps_note);
	// The canvas is built from these values only when the runtime is built,
	// so the note names the moments that really apply them.
	auto *canvas_note = new QLabel(
		"<small><i>" + QString::fromUtf8(module_text("Settings.CanvasNote")).toHtmlEscaped() + "</i></small>",
		canvas_group);
	canvas_note->setTextFormat(Qt::RichText);
	canvas_note->setWordWrap(true);
	canvas_form->addRow(canvas_note);

	left->addStretch(1);
	layout = right;

	// Applied to the running canvas on Save.
	auto [transition_group, transition_form] = make_group("Transition");
	transition_combo = new QComboBox(transition_group);
	transition_combo->setObjectName("transition_kind");
	// The translated or host-given name is what the user sees; the id beside it is what gets
	// stored and compared.
	for (const TransitionKind &kind : transition_kinds())
		transition_combo->addItem(QString::fromStdString(kind.name), QString::fromStdString(kind.id));
	transition_form->addRow(QString::fromUtf8(module_text("Transition.Kind")) + ":", transition_combo);
	transition_duration_spin = make_spin(transition_group, transition_duration_rule, 50,
					     QString::fromUtf8(module_text("Settings.Ms")));
	transition_duration_spin->setObjectName("transition_duration");
	transition_form->addRow(QString::fromUtf8(module_text("Transition.Duration")) + ":",
				row_of(transition_duration_spin,
				       make_rule_label(transition_duration_rule, "Settings.Ms", transition_group)));

	auto [behaviour_group, behaviour_form] = make_group("Settings.Behaviour");
	auto_start_check = new QCheckBox(QString::fromUtf8(module_text("Settings.AutoStart")), behaviour_group);
	behaviour_form->addRow(auto_start_check);
	scene_audio_check = new QCheckBox(QString::fromUtf8(module_text("Settings.SceneAudio")), behaviour_group);
	behaviour_form->addRow(scene_audio_check);
	auto *audio_note = new QLabel(QString::fromUtf8(module_text("Settings.AudioNote")), behaviour_group);
	audio_note->setTextFormat(Qt::PlainText);
	audio_note->setWordWrap(true);
	behaviour_form->addRow(audio_note);

	// The recording group builds its own box and form, so it is handed the column directly instead
	// of going through make_group.
	buildRecordingGroup(right);
	right->addStretch(1);

	scroll->setWidget(page);
	outer->addWidget(scroll, 1);
	buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
	outer->addWidget(buttons, 0);

	// The Save button reports accepted, but it leads to on_save_clicked() and not to accept(), so
	// that a refused server keeps the dialog open.
	connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::on_save_clicked);
	connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
	connect(fps_num_spin, &QSpinBox::valueChanged, this, &SettingsDialog::on_fps_changed);
	connect(fps_den_spin, &QSpinBox::valueChanged, this, &SettingsDialog::on_fps_changed);
	connect(transition_combo, &QComboBox::currentIndexChanged, this, &SettingsDialog::on_transition_kind_changed);

	loadValues();
	fitToScreen();
}

// This width is reserved even when no bar is shown, so a bar that appears on a short screen covers
// or squeezes nothing.
int SettingsDialog::scrollAreaExtra() const
{
	// A vertical scroll bar and the area's frame, in the style's metrics.
	return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll) + 2 * scroll->frameWidth();
}

// Works out the opening size: the style and placeholder widths are settled first, then the page's
// width, then the height that follows from it, and last the limit set by the screen. An earlier
// measurement would use sizes that these steps still change.
void SettingsDialog::fitToScreen()
{
	QWidget *page = scroll->widget();
	// Applies the style sheet now; otherwise fonts and padding would be settled only at the first
	// show, after the measuring.
	page->ensurePolished();
	for (QLineEdit *edit : {url_edit, recording_folder_edit, recording_pattern_edit})
		fit_placeholder(edit);
	// The groups hear of the new widths only once shown: their sizes as
	// the columns hold them are asked again now.
	for (QGroupBox *group : page->findChildren<QGroupBox *>())
		group->updateGeometry();
	page->layout()->activate();
	// Never narrower than the groups ask, with room for a scroll bar; as
	// tall as they are at that width (the notes wrap), up to the screen.
	const int page_width = page->minimumSizeHint().width();
	scroll->setMinimumWidth(page_width + scrollAreaExtra());
	QLayout *rows = page->layout();
	// Wrapped notes get taller as the page gets narrower, so the height is asked for the chosen
	// width. The plain size hint serves only when no item in the layout depends on its width.
	const int page_height = rows->hasHeightForWidth() ? rows->totalHeightForWidth(page_width)
							  : page->sizeHint().height();
	// Everything in the dialog that is not the scroll area: the button row, the spacing and the
	// top and bottom margins.
	const int chrome = layout()->totalSizeHint().height() - scroll->sizeHint().height();
	QSize wanted(page_width + scrollAreaExtra() + layout()->contentsMargins().left() +
			     layout()->contentsMargins().right(),
		     page_height + chrome + 2 * scroll->frameWidth());
	// The parent's screen is preferred because the dialog has not been shown yet and may not be
	// tied to the screen it will open on.
	QScreen *on = parentWidget() ? parentWidget()->screen() : screen();
	if (on) {
		// The window manager's frame around it is not known before it is
		// shown: the title bar's height from the style stands for it.
		const QRect free = on->availableGeometry();
		const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
		// The height kept free is the title bar plus two thirds of it. With a title of 24 and 1040
		// available, 24 + 16 are taken off and the dialog is at most 1000 high; the rest of the
		// page then scrolls.
		wanted = wanted.boundedTo(QSize(free.width(), free.height() - title - 2 * title / 3));
	}
	resize(wanted);
}

void SettingsDialog::showEvent(QShowEvent *event)
{
	QDialog::showEvent(event);
	// The zero timer lets the show event and the layout work it queues finish first, so that the
	// log has final sizes. With the dialog as context, the call is dropped if the dialog is gone
	// by then.
	if (layout_log_requested())
		QTimer::singleShot(0, this, &SettingsDialog::logLayout);
}

void SettingsDialog::logLayout()
{
	// Pending layout changes are carried out before anything is measured.
	layout()->activate();
	const QStringList cut = cut_texts(this);
	QPushButton *save = buttons->button(QDialogButtonBox::Save);
	const QRect free = screen() ? screen()->geometry() : QRect();
	// The numbered places are filled in order. The list of cut texts goes in last, so that a
	// percent sign followed by a digit in one of them cannot be taken for a later place.
	const QString line = QString("screen %1,%2 %3x%4, dialog %5, Save %6, page %7x%8 in %9x%10: %11")
				     .arg(free.x())
				     .arg(free.y())
				     .arg(free.width())
				     .arg(free.height())
				     .arg(screen_rect(this), screen_rect(save))
				     .arg(scroll->widget()->width())
				     .arg(scroll->widget()->height())
				     .arg(scroll->viewport()->width())
				     .arg(scroll->viewport()->height())
				     .arg(cut.isEmpty() ? QString("whole") : "cut " + cut.join("; "));
	// The line is passed as an argument to "%s", since it can contain percent signs from widget
	// texts that must not be read as a format.
	nb_log(LOG_INFO, "Settings layout: %s", line.toUtf8().constData());
}

// Copies the edited settings into the widgets. Values outside a spin box's range are brought
// inside it by the box, so what is shown can differ from what was stored, and Save then stores
// what is shown.
void SettingsDialog::loadValues()
{
	const VerticalSettings &s = edited;
	loadStreamValues();
	bitrate_spin->setValue(to_spin_value(s.video_bitrate));
	width_spin->setValue(to_spin_value(s.canvas_width));
	height_spin->setValue(to_spin_value(s.canvas_height));
	fps_num_spin->setValue(to_spin_value(s.fps_num));
	fps_den_spin->setValue(to_spin_value(s.fps_den));
	auto_start_check->setChecked(s.auto_start_with_main);
	scene_audio_check->setChecked(s.use_active_scene_audio);
	// findData() gives -1 for a value without an entry; the maximum with 0 turns that into the
	// first entry, so that Save always finds data to read.
	audio_tracks_combo->setCurrentIndex(
		std::max(audio_tracks_combo->findData(static_cast<int>(s.destinations[0].audio)), 0));

	// The match is exact and case-sensitive. A stored preset that is not among the entries is
	// replaced by the default one in the box.
	int index = preset_combo->findText(QString::fromStdString(s.encoder_preset),
					   Qt::MatchExactly | Qt::MatchCaseSensitive);
	if (index < 0)
		index = preset_combo->findText(default_encoder_preset);
	preset_combo->setCurrentIndex(index);

	// A stored kind this host has not registered stays the choice until
	// another is picked; the canvas meanwhile uses the default one.
	const QString kind = QString::fromStdString(s.transition_kind);
	int kind_index = transition_combo->findData(kind);
	if (kind_index < 0) {
		// The added entry carries the stored id as its data, so saving without touching the box
		// writes the same id back.
		transition_combo->addItem(QString::fromUtf8(module_text("Transition.Unavailable")).replace("%1", kind),
					  kind);
		kind_index = transition_combo->count() - 1;
	}
	transition_combo->setCurrentIndex(kind_index);
	transition_duration_spin->setValue(to_spin_value(s.transition_duration_ms));
	// Called by hand because the boxes signal only real changes: if the stored kind is already the
	// current entry, or the stored rate equals what the boxes start with, no signal comes and the
	// dependent widgets would stay unset.
	on_transition_kind_changed();
	on_fps_changed();
	loadRecordingValues();
}

void SettingsDialog::on_transition_kind_changed()
{
	// A cut takes no time: its duration is kept but not asked for.
	const bool cut = transition_combo->currentData().toString() == QString::fromUtf8(cut_transition_kind);
	// A disabled spin box keeps its value, which Save still reads, so the duration is there again
	// when another kind is picked.
	transition_duration_spin->setEnabled(!cut);
	transition_duration_spin->setToolTip(cut ? QString::fromUtf8(module_text("Transition.CutTakesNoTime"))
						 : QString());
}

// Runs at each change of either half of the rate and rewrites the note beneath. It only informs:
// the entered numbers are stored as they are, whatever the plan says.
void SettingsDialog::on_fps_changed()
{
	const auto num = static_cast<uint32_t>(fps_num_spin->value());
	const auto den = static_cast<uint32_t>(fps_den_spin->value());
	if (!main_fps_num) {
		fps_note->setText(QString::fromUtf8(module_text("Settings.FpsWhole")));
		return;
	}
	const QString main_rate = rate_text(main_fps_num, main_fps_den);
	const FrameRatePlan plan = plan_frame_rate(main_fps_num, main_fps_den, num, den);
	const QString produced = rate_text(plan.fps_num, plan.fps_den);
	// The four notes come from two questions: whether the plan meets the entered rate exactly, and
	// whether it uses every main frame (divisor 1) or one in several. With a main rate of 60, an
	// exact plan at divisor 2 gives the "divided" note with 30, 60 and 2.
	if (plan.exact && plan.divisor == 1)
		fps_note->setText(QString::fromUtf8(module_text("Settings.FpsMain")).arg(produced));
	else if (plan.exact)
		fps_note->setText(QString::fromUtf8(module_text("Settings.FpsDivided"))
					  .arg(produced, main_rate)
					  .arg(plan.divisor));
	else if (plan.divisor == 1)
		fps_note->setText(QString::fromUtf8(module_text("Settings.FpsFollowsMain")).arg(main_rate, produced));
	else
		fps_note->setText(QString::fromUtf8(module_text("Settings.FpsNearest")).arg(main_rate, produced));
}

// The stream check comes first and reads only the widgets, so a refused Save leaves the edited
// copy untouched and the dialog open.
void SettingsDialog::on_save_clicked()
{
	if (!checkStreamValues())
		return;

	VerticalSettings &s = edited;
	saveStreamValues();
	// A number still being typed counts as entered; the spin boxes bring it
	// inside their rules, and the rules are applied once more on the way out.
	for (QSpinBox *spin :
	     {bitrate_spin, width_spin, height_spin, fps_num_spin, fps_den_spin, transition_duration_spin})
		spin->interpretText();
	// The value is kept from going below 0 before the cast, since a negative int would turn into a
	// huge unsigned number and land at the top of the range.
	auto checked = [](QSpinBox *spin, const UintRule &rule) {
		return check_uint(static_cast<uint64_t>(std::max(spin->value(), 0)), rule).value;
	};
	s.video_bitrate = checked(bitrate_spin, video_bitrate_rule);
	s.canvas_width = checked(width_spin, canvas_width_rule);
	s.canvas_height = checked(height_spin, canvas_height_rule);
	s.fps_num = checked(fps_num_spin, fps_num_rule);
	s.fps_den = checked(fps_den_spin, fps_den_rule);
	s.auto_start_with_main = auto_start_check->isChecked();
	s.encoder_preset = preset_combo->currentText().toStdString();
	s.use_active_scene_audio = scene_audio_check->isChecked();
	s.destinations[0].audio = static_cast<AudioTracks>(audio_tracks_combo->currentData().toInt());
	if (transition_combo->currentIndex() >= 0)
		s.transition_kind = transition_combo->currentData().toString().toStdString();
	s.transition_duration_ms = checked(transition_duration_spin, transition_duration_rule);
	saveRecordingValues();

	// The store comes before the signal so that a listener that loads the settings again gets the
	// new ones. The signal comes before accept(), so listeners run while the dialog is still open.
	store_vertical_settings(edited);
	emit settingsSaved();
	accept();
}

// The button's checked state is the only record of whether the key is shown. Its text names what
// the next press will do.
void SettingsDialog::on_toggle_key_visibility()
{
	const bool shown = show_key_button->isChecked();
	key_edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
	show_key_button->setText(QString::fromUtf8(module_text(shown ? "Settings.Hide" : "Settings.Show")));
}

// ---- the Stream group ---------------------------------------------------

StartProblem server_save_problem(const std::string &server, const std::string &key)
{
	OutputConfig config;
	config.url = server;
	config.key = key;
	return check_stream_settings(config) == StartProblem::bad_server ? StartProblem::bad_server
									 : StartProblem::none;
}

// Builds the server and key fields and, below them, the list of further destinations. The label
// for a refused server shares the field's form row, directly under it.
void SettingsDialog::buildStreamGroup(QGroupBox *group, QFormLayout *form)
{
	auto *server_column = new QVBoxLayout();
	server_column->setContentsMargins(0, 0, 0, 0);
	url_edit = new QLineEdit(group);
	url_edit->setObjectName("server");
	url_edit->setPlaceholderText(QString::fromUtf8(module_text("Settings.UrlPlaceholder")));
	server_problem = new QLabel(group);
	server_problem->setObjectName("server_problem");
	server_problem->setTextFormat(Qt::PlainText);
	server_problem->setWordWrap(true);
	// The host's themes colour this class as their errors.
	server_problem->setProperty("class", "text-danger");
	// Hidden explicitly, otherwise the empty label would appear together with the dialog and take
	// up a line.
	server_problem->setVisible(false);
	server_column->addWidget(url_edit);
	server_column->addWidget(server_problem);
	form->addRow(QString::fromUtf8(module_text("Settings.Url")), server_column);

	auto *key_row = new QHBoxLayout();
	key_edit = new QLineEdit(group);
	key_edit->setEchoMode(QLineEdit::Password);
	key_edit->setPlaceholderText(QString::fromUtf8(module_text("Settings.KeyPlaceholder")));
	show_key_button = new QPushButton(QString::fromUtf8(module_text("Settings.Show")), group);
	// Being checkable makes the button hold its state, and toggled() then drives
	// on_toggle_key_visibility().
	show_key_button->setCheckable(true);
	// As wide as its text needs, whichever of the two it shows.
	show_key_button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
	key_row->addWidget(key_edit);
	key_row->addWidget(show_key_button);
	form->addRow(QString::fromUtf8(module_text("Settings.Key")), key_row);

	connect(show_key_button, &QPushButton::toggled, this, &SettingsDialog::on_toggle_key_visibility);
	// A refused server is said until the user changes it.
	connect(url_edit, &QLineEdit::textEdited, server_problem, [this] { server_problem->setVisible(false); });

	// The further destinations go into the same form, below the first one's fields.
	buildDestinationList(group, form);
}

void SettingsDialog::loadStreamValues()
{
	url_edit->setText(QString::fromStdString(edited.destinations[0].server));
	key_edit->setText(QString::fromStdString(edited.destinations[0].stream_key));
	loadDestinationList();
}

// Judges the text in the widgets, not the edited copy, because it runs before saveStreamValues().
// True means that Save may go on.
bool SettingsDialog::checkStreamValues()
{
	const StartProblem problem =
		server_save_problem(url_edit->text().toStdString(), key_edit->text().toStdString());
	if (problem == StartProblem::none) {
		server_problem->setVisible(false);
		return true;
	}
	server_problem->setText(QString::fromUtf8(module_text("Settings.BadServer")));
	server_problem->setVisible(true);
	url_edit->setFocus(Qt::OtherFocusReason);
	// The field may be scrolled out of view when Save is pressed, as the buttons stay visible
	// below the scroll area.
	scroll->ensureWidgetVisible(url_edit);
	return false;
}

void SettingsDialog::saveStreamValues()
{
	edited.destinations[0].server = url_edit->text().toStdString();
	edited.destinations[0].stream_key = key_edit->text().toStdString();
}

// ---- the other destinations ---------------------------------------------

void SettingsDialog::buildDestinationList(QGroupBox *group, QFormLayout *form)
{
	auto *column = new QVBoxLayout();
	column->setContentsMargins(0, 0, 0, 0);
	destination_list = new QListWidget(group);
	destination_list->setObjectName("destinations");
	destination_list->setSelectionMode(QAbstractItemView::SingleSelection);
	destination_list->setUniformItemSizes(true);
	// Three rows in the theme's font and the list's frame; more scroll.
	const int row =
		destination_list->fontMetrics().height() +
		2 * destination_list->style()->pixelMetric(QStyle::PM_FocusFrameVMargin, nullptr, destination_list);
	// For a font 16 high, a margin of 3 and a frame of 1, a row is 16 + 2 * 3 = 22 and the list 3
	// * 22 + 2 = 68 high.
	destination_list->setFixedHeight(3 * row + 2 * destination_list->frameWidth());
	column->addWidget(destination_list);

	auto *buttons_row = new QHBoxLayout();
	add_destination_button = new QPushButton(QString::fromUtf8(module_text("Settings.AddDestination")), group);
	add_destination_button->setObjectName("destination_add");
	edit_destination_button = new QPushButton(QString::fromUtf8(module_text("Settings.EditDestination")), group);
	edit_destination_button->setObjectName("destination_edit");
	remove_destination_button =
		new QPushButton(QString::fromUtf8(module_text("Settings.RemoveDestination")), group);
	remove_destination_button->setObjectName("destination_remove");
	for (QPushButton *button : {add_destination_button, edit_destination_button, remove_destination_button}) {
		button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
		// Qt makes a dialog's push buttons auto-default, so one of these could take the Enter key
		// while it has the focus. Without it they react to their own press only.
		button->setAutoDefault(false);
		buttons_row->addWidget(button);
	}
	buttons_row->addStretch(1);
	column->addLayout(buttons_row);
	form->addRow(QString::fromUtf8(module_text("Settings.OtherDestinations")), column);

	connect(destination_list, &QListWidget::itemChanged, this, &SettingsDialog::on_destination_ticked);
	connect(destination_list, &QListWidget::itemSelectionChanged, this, &SettingsDialog::on_destination_selected);
	connect(destination_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
		// The + 1 skips destination 0, which is not in the list: double-clicking the first row
		// edits destination 1.
		editDestination(static_cast<size_t>(destination_list->row(item)) + 1);
	});
	// An index equal to the number of destinations means "a new one" to editDestination().
	connect(add_destination_button, &QPushButton::clicked, this,
		[this] { editDestination(edited.destinations.size()); });
	connect(edit_destination_button, &QPushButton::clicked, this, [this] {
		const int row = destination_list->currentRow();
		if (row >= 0)
			editDestination(static_cast<size_t>(row) + 1);
	});
	connect(remove_destination_button, &QPushButton::clicked, this, [this] {
		const int row = destination_list->currentRow();
		// Row -1 means that nothing is selected. The second test keeps erase() from being given an
		// iterator at or past the end.
		if (row < 0 || static_cast<size_t>(row) + 1 >= edited.destinations.size())
			return;
		edited.destinations.erase(edited.destinations.begin() + row + 1);
		loadDestinationList();
	});
}

// Rebuilds the rows from the edited copy; called after loading and after each addition, edit or
// removal, so that rows and destinations keep their fixed offset.
void SettingsDialog::loadDestinationList()
{
	// Setting a row's tick emits itemChanged, which on_destination_ticked() would take for a click
	// by the user. The selection signal is silenced too, hence the direct call at the end.
	const QSignalBlocker quiet(destination_list);
	const int selected = destination_list->currentRow();
	destination_list->clear();
	for (size_t i = 1; i < edited.destinations.size(); i++) {
		const DestinationSettings &d = edited.destinations[i];
		auto *item = new QListWidgetItem(QString::fromStdString(d.name), destination_list);
		item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
		item->setCheckState(d.enabled ? Qt::Checked : Qt::Unchecked);
		item->setToolTip(QString::fromStdString(d.server));
	}
	// Keeps the same row number where it can. After removing the last of three rows, 2 is clamped
	// to 1; with no earlier selection, -1 becomes 0. An empty list is skipped, since clamp() needs
	// an upper limit that is not below the lower one.
	if (destination_list->count())
		destination_list->setCurrentRow(std::clamp(selected, 0, destination_list->count() - 1));
	on_destination_selected();
}

// itemChanged reports the row, not what changed in it, so the tick is simply read again. It goes
// into the edited copy and is stored only by Save.
void SettingsDialog::on_destination_ticked(QListWidgetItem *item)
{
	const size_t index = static_cast<size_t>(destination_list->row(item)) + 1;
	if (index < edited.destinations.size())
		edited.destinations[index].enabled = item->checkState() == Qt::Checked;
}

// Edit and Remove need a current row; Add needs room. The size compared with the limit includes
// destination 0, so the list itself can hold one row fewer than max_destinations.
void SettingsDialog::on_destination_selected()
{
	const bool any = destination_list->currentRow() >= 0;
	edit_destination_button->setEnabled(any);
	remove_destination_button->setEnabled(any);
	add_destination_button->setEnabled(edited.destinations.size() < max_destinations);
}

// An index inside the list edits that destination; one at or past its end adds a new one. The
// child dialog works on a copy, and the edited settings change only when it is accepted.
void SettingsDialog::editDestination(size_t index)
{
	// One child dialog at a time: open() returns at once, and a second dialog could change the
	// list under the index the first one holds.
	if (destination_dialog)
		return;
	const bool is_new = index >= edited.destinations.size();
	if (is_new && edited.destinations.size() >= max_destinations)
		return;
	DestinationSettings value;
	if (is_new) {
		// A free name to start from, which the user may change.
		for (size_t n = edited.destinations.size() + 1;; n++) {
			// Counting starts one above the present number: with two destinations the first try is
			// 3, then 4 and so on until find_destination() finds no match.
			value.name = QString::fromUtf8(module_text("Destination.NewName")).arg(n).toStdString();
			if (!find_destination(edited, value.name))
				break;
		}
	} else {
		value = edited.destinations[index];
	}
	// The destination's own name is left out, otherwise confirming an edit without renaming would
	// be refused as a duplicate. For a new one, no index matches and all names are passed.
	std::vector<std::string> others;
	for (size_t i = 0; i < edited.destinations.size(); i++)
		if (i != index)
			others.push_back(edited.destinations[i].name);

	auto *opened = new DestinationDialog(value, std::move(others), is_new, this);
	opened->setAttribute(Qt::WA_DeleteOnClose);
	destination_dialog = opened;
	// The index and the flag are captured by value because this runs after editDestination() has
	// returned.
	connect(opened, &QDialog::accepted, this, [this, opened, index, is_new] {
		const DestinationSettings &entered = opened->value();
		if (is_new)
			edited.destinations.push_back(entered);
		else if (index < edited.destinations.size())
			edited.destinations[index] = entered;
		loadDestinationList();
		// The rebuild keeps the old selection, so a new destination is selected here. Signals are
		// unblocked again by then, and the buttons follow.
		if (is_new)
			destination_list->setCurrentRow(destination_list->count() - 1);
	});
	// finished comes for OK and Cancel alike, so either way the next dialog can be opened.
	connect(opened, &QDialog::finished, this, [this] { destination_dialog.clear(); });
	// Unlike exec(), open() shows the dialog as window-modal and returns without waiting for it;
	// the handlers above do the rest.
	opened->open();
}

// Fills the fields from a copy of the destination. That copy changes only when OK passes all
// checks, and the caller reads it back with value().
DestinationDialog::DestinationDialog(const DestinationSettings &value, std::vector<std::string> other_names,
				     bool is_new, QWidget *parent)
	: QDialog(parent), destination(value), others(std::move(other_names))
{
	setObjectName("destination_dialog");
	setWindowTitle(is_new ? QString::fromUtf8(module_text("Destination.TitleNew"))
			      : QString::fromUtf8(module_text("Destination.TitleEdit"))
					.replace("%1", QString::fromStdString(value.name)));
	setModal(true);
	auto *outer = new QVBoxLayout(this);
	auto *form = new QFormLayout();
	outer->addLayout(form);

	name_edit = new QLineEdit(QString::fromStdString(value.name), this);
	name_edit->setObjectName("destination_name");
	form->addRow(QString::fromUtf8(module_text("Destination.Name")), name_edit);
	server_edit = new QLineEdit(QString::fromStdString(value.server), this);
	server_edit->setObjectName("destination_server");
	server_edit->setPlaceholderText(QString::fromUtf8(module_text("Settings.UrlPlaceholder")));
	fit_placeholder(server_edit);
	form->addRow(QString::fromUtf8(module_text("Settings.Url")), server_edit);
	key_edit = new QLineEdit(QString::fromStdString(value.stream_key), this);
	key_edit->setObjectName("destination_key");
	key_edit->setEchoMode(QLineEdit::Password);
	key_edit->setPlaceholderText(QString::fromUtf8(module_text("Settings.KeyPlaceholder")));
	form->addRow(QString::fromUtf8(module_text("Settings.Key")), key_edit);
	enabled_check = new QCheckBox(QString::fromUtf8(module_text("Destination.Enabled")), this);
	enabled_check->setObjectName("destination_enabled");
	enabled_check->setChecked(value.enabled);
	form->addRow(enabled_check);
	audio_combo = new QComboBox(this);
	audio_combo->setObjectName("destination_audio");
	audio_combo->addItem(QString::fromUtf8(module_text("Destination.AudioOne")),
			     static_cast<int>(AudioTracks::first));
	audio_combo->addItem(QString::fromUtf8(module_text("Destination.AudioAll")),
			     static_cast<int>(AudioTracks::all));
	audio_combo->setCurrentIndex(std::max(audio_combo->findData(static_cast<int>(value.audio)), 0));
	form->addRow(QString::fromUtf8(module_text("Destination.Audio")), audio_combo);
	// 0 is the profile's bitrate, said in words.
	bitrate_spin = make_spin(this, video_bitrate_rule, 100, QString::fromUtf8(module_text("Settings.Kbps")));
	bitrate_spin->setObjectName("destination_bitrate");
	// The special text appears only when the box stands at its minimum, so the minimum has to be
	// lowered from the rule's own to 0 for the words to stand for 0.
	bitrate_spin->setMinimum(0);
	bitrate_spin->setSpecialValueText(QString::fromUtf8(module_text("Destination.ProfileBitrate")));
	bitrate_spin->setValue(to_spin_value(value.video_bitrate));
	form->addRow(QString::fromUtf8(module_text("Destination.Bitrate")), bitrate_spin);

	problem = new QLabel(this);
	problem->setObjectName("destination_problem");
	problem->setTextFormat(Qt::PlainText);
	problem->setWordWrap(true);
	problem->setProperty("class", "text-danger");
	problem->setVisible(false);
	outer->addWidget(problem);

	auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
	outer->addWidget(buttons);
	connect(buttons, &QDialogButtonBox::accepted, this, &DestinationDialog::on_ok_clicked);
	connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
	// textEdited comes only from the user's typing, not from setText(), so the message goes away
	// as soon as a correction begins.
	for (QLineEdit *edit : {name_edit, server_edit})
		connect(edit, &QLineEdit::textEdited, problem, [this] { problem->setVisible(false); });
}

// Only shows the message and moves the focus. Callers return right after it without accept(),
// which keeps the dialog and its entries.
void DestinationDialog::showProblem(const QString &text, QWidget *field)
{
	problem->setText(text);
	problem->setVisible(true);
	field->setFocus(Qt::OtherFocusReason);
}

// Checks the name first, then its uniqueness, then the server, and stops at the first problem. The
// destination is written only after all three pass, so a refusal leaves it as it was.
void DestinationDialog::on_ok_clicked()
{
	const std::string name = name_edit->text().trimmed().toStdString();
	if (name.empty()) {
		showProblem(QString::fromUtf8(module_text("Destination.NoName")), name_edit);
		return;
	}
	// Names are compared exactly after trimming: " Main " collides with "Main", while "main" does
	// not.
	if (std::find(others.begin(), others.end(), name) != others.end()) {
		showProblem(QString::fromUtf8(module_text("Destination.NameTaken"))
				    .replace("%1", QString::fromStdString(name)),
			    name_edit);
		return;
	}
	const std::string server = server_edit->text().trimmed().toStdString();
	if (server_save_problem(server, key_edit->text().toStdString()) != StartProblem::none) {
		showProblem(QString::fromUtf8(module_text("Settings.BadServer")), server_edit);
		return;
	}
	// Takes over a number that is still being typed, so that value() returns what is on screen.
	bitrate_spin->interpretText();
	const int rate = std::max(bitrate_spin->value(), 0);
	destination.name = name;
	destination.server = server;
	destination.stream_key = key_edit->text().toStdString();
	destination.enabled = enabled_check->isChecked();
	destination.audio = static_cast<AudioTracks>(audio_combo->currentData().toInt());
	// 0 skips the rule because it means the profile's bitrate and is no rate of its own; anything
	// else is brought under destination_bitrate_rule.
	destination.video_bitrate = rate ? check_uint(static_cast<uint64_t>(rate), destination_bitrate_rule).value : 0;
	problem->setVisible(false);
	accept();
}

// ---- the Recording group ------------------------------------------------

namespace {

QString recording_text(const char *key)
{
	return QString::fromUtf8(module_text(key));
}

// Each container's name in the list, by its key in the locale file.
const char *container_text_key(RecordingContainer container)
{
	// Without a default case, a compiler can point out a container that is added to the enum but
	// not named here. A value outside the enum gets the mkv text.
	switch (container) {
	case RecordingContainer::mkv:
		return "Settings.Container.mkv";
	case RecordingContainer::mp4:
		return "Settings.Container.mp4";
	case RecordingContainer::mov:
		return "Settings.Container.mov";
	case RecordingContainer::flv:
		return "Settings.Container.flv";
	case RecordingContainer::ts:
		return "Settings.Container.ts";
	case RecordingContainer::hybrid_mp4:
		return "Settings.Container.hybrid_mp4";
	}
	return "Settings.Container.mkv";
}

} // namespace

void SettingsDialog::buildRecordingGroup(QVBoxLayout *layout)
{
	auto *group = new QGroupBox(recording_text("Settings.Recording"), this);
	group->setObjectName("recording_group");
	auto *form = new QFormLayout(group);
	form->setSpacing(8);
	layout->addWidget(group);

	auto *folder_row = new QHBoxLayout();
	recording_folder_edit = new QLineEdit(group);
	recording_folder_edit->setObjectName("recording_folder");
	recording_folder_edit->setPlaceholderText(recording_text("Settings.RecordingFolderMain"));
	auto *browse = new QPushButton(recording_text("Settings.Browse"), group);
	browse->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
	folder_row->addWidget(recording_folder_edit, 1);
	folder_row->addWidget(browse);
	form->addRow(recording_text("Settings.RecordingFolder"), folder_row);
	connect(browse, &QPushButton::clicked, this, [this]() {
		// The chooser starts in the folder now in the field and returns an empty string when
		// cancelled, in which case the field keeps its text.
		const QString chosen = QFileDialog::getExistingDirectory(
			this, recording_text("Settings.RecordingFolder"), recording_folder_edit->text());
		if (!chosen.isEmpty())
			recording_folder_edit->setText(chosen);
	});

	recording_container_combo = new QComboBox(group);
	recording_container_combo->setObjectName("recording_container");
	const bool hybrid = VerticalRecording::hybrid_mp4_available();
	for (RecordingContainer container : recording_containers) {
		// Leaving an entry out shifts the ones after it, which does no harm since each carries its
		// container as data and is never looked up by position.
		if (container == RecordingContainer::hybrid_mp4 && !hybrid)
			continue;
		recording_container_combo->addItem(recording_text(container_text_key(container)),
						   static_cast<int>(container));
	}
	form->addRow(recording_text("Settings.RecordingContainer"), recording_container_combo);

	recording_pattern_edit = new QLineEdit(group);
	recording_pattern_edit->setObjectName("recording_pattern");
	// The placeholder shows the name pattern derived from the main profile's. It is a hint only: a
	// field left empty is saved as an empty string.
	recording_pattern_edit->setPlaceholderText(
		QString::fromStdString(vertical_file_pattern(main_profile_text("Output", "FilenameFormatting"))));
	form->addRow(recording_text("Settings.RecordingPattern"), recording_pattern_edit);

	record_with_main_check = new QCheckBox(recording_text("Settings.RecordWithMain"), group);
	record_with_main_check->setObjectName("record_with_main");
	form->addRow(record_with_main_check);

	replay_seconds_spin = make_spin(group, replay_seconds_rule, 5, recording_text("Settings.Seconds"));
	replay_seconds_spin->setObjectName("replay_seconds");
	form->addRow(recording_text("Settings.ReplaySeconds"), replay_seconds_spin);
}

void SettingsDialog::loadRecordingValues()
{
	const VerticalSettings &s = edited;
	recording_folder_edit->setText(QString::fromStdString(s.recording_folder));
	const int index = recording_container_combo->findData(static_cast<int>(s.recording_container));
	// A stored container that is not offered, such as hybrid_mp4 on a host without it, shows as
	// the first entry. Nothing is added for it as for a transition kind, so Save then stores that
	// first container.
	recording_container_combo->setCurrentIndex(std::max(index, 0));
	recording_pattern_edit->setText(QString::fromStdString(s.recording_pattern));
	record_with_main_check->setChecked(s.record_with_main);
	replay_seconds_spin->setValue(to_spin_value(s.replay_seconds));
}

void SettingsDialog::saveRecordingValues()
{
	VerticalSettings &s = edited;
	s.recording_folder = recording_folder_edit->text().trimmed().toStdString();
	s.recording_container = static_cast<RecordingContainer>(recording_container_combo->currentData().toInt());
	s.recording_pattern = recording_pattern_edit->text().trimmed().toStdString();
	s.record_with_main = record_with_main_check->isChecked();
	// This box is not among those on_save_clicked() interprets, so a number still being typed is
	// taken over here before it is read.
	replay_seconds_spin->interpretText();
	s.replay_seconds =
		check_uint(static_cast<uint64_t>(std::max(replay_seconds_spin->value(), 0)), replay_seconds_rule).value;
}

// Opens the dialog and returns only when it is closed. Without a parent it is placed over the OBS
// main window. The callback may be empty; otherwise it runs after the settings are stored and
// never on Cancel.
void open_settings_dialog(QWidget *parent, std::function<void()> saved)
{
	if (!parent)
		parent = static_cast<QWidget *>(obs_frontend_get_main_window());
	auto *dialog = new SettingsDialog(parent);
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	// The dialog is also the connection's context object, so the callback is disconnected and
	// freed together with it.
	if (saved)
		QObject::connect(dialog, &SettingsDialog::settingsSaved, dialog, std::move(saved));
	// With WA_DeleteOnClose set, exec() deletes the dialog before it returns, so the pointer must
	// not be used after this line.
	dialog->exec();
}
