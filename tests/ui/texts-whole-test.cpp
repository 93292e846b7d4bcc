// Every text the settings dialog, the scene dialog and the dock show is a
// whole English text: never a locale key, never a key glued to a value, never
// a %1 left unfilled; and OBS's own reading of the locale file gives the same
// texts as the module's built-in English.

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>

#include <util/text-lookup.h>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "base/module-text.hpp"
#include "config/config-store.hpp"
#include "frontend-stub.hpp"
#include "process.hpp"
#include "ui-test-support.hpp"
#include "ui/scene-config-dialog.hpp"
#include "ui/settings-dialog.hpp"
#include "ui/vertical-dock.hpp"

namespace {

std::string locale_file()
{
	const char *source_dir = std::getenv("NIMBREL_SOURCE_DIR");
	return source_dir ? std::string(source_dir) + "/data/locale/en-US.ini" : std::string();
}

// Every text a user reads in `root` and the widgets below it.
QStringList shown_texts(QWidget *root)
{
	QList<QWidget *> widgets = root->findChildren<QWidget *>();
	widgets.prepend(root);
	QStringList texts;
	for (QWidget *w : widgets) {
		texts << w->windowTitle() << w->toolTip();
		if (auto *label = qobject_cast<QLabel *>(w))
			texts << label->text();
		if (auto *button = qobject_cast<QAbstractButton *>(w))
			texts << button->text();
		if (auto *group = qobject_cast<QGroupBox *>(w))
			texts << group->title();
		if (auto *edit = qobject_cast<QLineEdit *>(w))
			texts << edit->placeholderText();
		if (auto *spin = qobject_cast<QSpinBox *>(w))
			texts << spin->prefix() << spin->suffix();
		if (auto *combo = qobject_cast<QComboBox *>(w))
			for (int i = 0; i < combo->count(); i++)
				texts << combo->itemText(i);
		if (auto *list = qobject_cast<QListWidget *>(w))
			for (int i = 0; i < list->count(); i++)
				texts << list->item(i)->text();
	}
	texts.removeAll(QString());
	return texts;
}

// The locale file's English, and any key of one of its areas ("Dock.",
// "Settings.", ...), defined or not.
struct Locale {
	explicit Locale(const std::string &ini) : english(parse_locale_text(ini))
	{
		QStringList areas;
		for (const auto &entry : english)
			areas << QRegularExpression::escape(QString::fromStdString(entry.first).section('.', 0, 0));
		areas.removeDuplicates();
		area_key = QRegularExpression("(" + areas.join('|') + ")\\.[A-Z]");
	}
	std::map<std::string, std::string> english;
	QRegularExpression area_key;
};

// Why `text` is not a whole text of `locale`; empty when it is.
QString fault_of(const QString &text, const Locale &locale)
{
	static const QRegularExpression markup("<[^>]*>");
	static const QRegularExpression key_shape("^[A-Z][A-Za-z0-9]*(\\.[A-Z][A-Za-z0-9]*)+$");
	static const QRegularExpression placeholder("%[1-9]");
	QString plain = text;
	plain.remove(markup);
	plain = plain.trimmed();
	if (key_shape.match(plain).hasMatch())
		return "shaped like a key";
	if (placeholder.match(plain).hasMatch())
		return "a placeholder left unfilled";
	// A key, defined or not, glued to a value.
	if (const QRegularExpressionMatch glued = locale.area_key.match(plain); glued.hasMatch())
		return "holds a key of " + glued.captured(1);
	for (const auto &[key, value] : locale.english) {
		// A key whose English is the key itself ("Framing") may show.
		if (plain == QString::fromStdString(key) && value != key)
			return "the key " + QString::fromStdString(key);
	}
	return QString();
}

} // namespace

class TextsWholeTest : public ::testing::Test {
protected:
	nbtest::TempDir dir{"nimbrel-texts"};
	std::vector<OBSSceneAutoRelease> scenes;

	void SetUp() override
	{
		ASSERT_FALSE(locale_file().empty()) << "NIMBREL_SOURCE_DIR is not set";
		nbtest::frontend::reset();
		open_global_config_at(dir.file("global/settings-global.ini"));
		open_profile_config_at(dir.file("profile/nimbrel-vertical-canvas.ini"));
		for (const char *name : {"Main", "Camera"})
			scenes.emplace_back(obs_scene_create(name));
		nbtest::frontend::set_scene_names({"Main", "Camera"});
	}
	void TearDown() override
	{
		// The other tests read the texts through OBS's lookup, as the module does.
		use_host_lookup(true);
		for (auto &scene : scenes)
			obs_source_remove(obs_scene_get_source(scene));
		scenes.clear();
		close_config_files();
		nbtest::frontend::reset();
	}
	static void use_host_lookup(bool host)
	{
		set_module_texts(host ? text_lookup_create(locale_file().c_str()) : nullptr);
	}
};

TEST_F(TextsWholeTest, DialogsAndDockShowWholeEnglishTexts)
{
	const Locale locale(nbtest::read_file(locale_file()));
	ASSERT_GT(locale.english.size(), 50u);

	// What each window shows in one of its states.
	struct Case {
		const char *name;
		std::function<QStringList()> texts;
	};
	auto settings_at_rate = [](uint32_t num) {
		return [num] {
			edit_vertical_settings([&](VerticalSettings &edited) { edited.fps_num = num; });
			edit_vertical_settings([&](VerticalSettings &edited) { edited.fps_den = 1; });
			SettingsDialog dialog;
			return shown_texts(&dialog);
		};
	};
	const Case cases[] = {
		{"settings dialog, the main frame rate", settings_at_rate(30)},
		{"settings dialog, the main rate divided", settings_at_rate(15)},
		{"settings dialog, a rate that follows the main one", settings_at_rate(24)},
		{"settings dialog, the nearest divided rate", settings_at_rate(7)},
		{"settings dialog, the key shown",
		 [] {
			 SettingsDialog dialog;
			 for (auto *button : dialog.findChildren<QPushButton *>())
				 if (button->isCheckable())
					 button->setChecked(true);
			 return shown_texts(&dialog);
		 }},
		{"settings dialog, saved with a server no stream could open",
		 [] {
			 SettingsDialog dialog;
			 dialog.show();
			 auto *server = dialog.findChild<QLineEdit *>("server");
			 auto *problem = dialog.findChild<QLabel *>("server_problem");
			 EXPECT_TRUE(server && problem);
			 if (!server || !problem)
				 return QStringList();
			 server->setText("rtmp//127.0.0.1/vertical");
			 uitest::click_standard_button(&dialog, QDialogButtonBox::Save);
			 EXPECT_TRUE(problem->isVisible());
			 return QStringList{problem->text()};
		 }},
		{"scene dialog",
		 [] {
			 SceneConfigDialog dialog("Intro", "Main");
			 return shown_texts(&dialog);
		 }},
		{"scene dialog with its framing",
		 [] {
			 SceneConfigDialog dialog("Intro", "");
			 dialog.setFraming(Framing(), nullptr);
			 return shown_texts(&dialog);
		 }},
		{"dock as built",
		 [] {
			 VerticalDock dock(nullptr, nullptr);
			 return shown_texts(&dock);
		 }},
		{"dock without a runtime",
		 [] {
			 VerticalDock dock(nullptr, nullptr);
			 dock.setRuntime(nullptr, nullptr);
			 return shown_texts(&dock);
		 }},
	};

	struct Lookup {
		const char *name;
		bool host;
	};
	const Lookup lookups[] = {{"OBS's lookup of the locale file", true}, {"the built-in English", false}};
	std::map<std::string, QStringList> first_seen;
	std::set<QString> fps_notes;
	for (const auto &lookup : lookups) {
		SCOPED_TRACE(lookup.name);
		use_host_lookup(lookup.host);
		for (const auto &c : cases) {
			SCOPED_TRACE(c.name);
			const QStringList texts = c.texts();
			EXPECT_FALSE(texts.isEmpty());
			for (const QString &text : texts) {
				const QString fault = fault_of(text, locale);
				EXPECT_TRUE(fault.isEmpty()) << text.toStdString() << ": " << fault.toStdString();
			}
			const auto [first, inserted] = first_seen.emplace(c.name, texts);
			if (!inserted)
				EXPECT_EQ(texts, first->second) << "the two readings of the locale file differ";
		}
	}
	// Each frame rate above gave a note of its own.
	for (const auto &[name, texts] : first_seen)
		for (const QString &text : texts)
			if (text.contains(" fps"))
				fps_notes.insert(text);
	EXPECT_GE(fps_notes.size(), 4u);
}
