// The module's texts: the locale file's format, and every text the dock
// shows coming from it whole, never as its key.

#include <gtest/gtest.h>

#include "base/module-text.hpp"

// Feeds the locale parser good and bad lines together, then looks up built-in texts by key.
TEST(ModuleText, LocaleLines)
{
	const auto texts = parse_locale_text("# comment\n"
					     "A=\"Plain\"\n"
					     "  B = \"Spaced\"  \r\n"
					     "C=\"Two\\nlines \\\"quoted\\\"\"\n"
					     "[Section]\n"
					     "D=unquoted\n"
					     "E=\"\"\n"
					     "=\"no key\"\n"
					     "F=\"Last — no newline\"");
	// Nine lines leave five entries: the comment, the section header, the unquoted D and the line
	// with an empty key are dropped.
	EXPECT_EQ(texts.size(), 5u);
	EXPECT_EQ(texts.at("A"), "Plain");
	EXPECT_EQ(texts.at("B"), "Spaced");
	EXPECT_EQ(texts.at("C"), "Two\nlines \"quoted\"");
	// An empty quoted value counts as an entry, so it must be found and not merely missing.
	EXPECT_EQ(texts.at("E"), "");
	EXPECT_EQ(texts.at("F"), "Last — no newline");
	EXPECT_EQ(texts.count("D"), 0u);
}

TEST(ModuleText, BuiltInEnglishWithoutTheHost)
{
	const struct {
		const char *key;
		const char *text;
	} cases[] = {
		{"VerticalCanvas", "Vertical Canvas"},
		{"StreamingSettings", "Nimbrel Vertical Streaming Settings"},
		{"Status.Connecting", "Connecting…"},
		{"Status.Live", "Live — %1 kbps, %2 dropped, %3"},
		{"Status.Reconnecting", "Reconnecting — attempt %1, next try in %2 s"},
		{"Dock.DuplicateName", "A scene named \"%1\" already exists."},
		{"No.Such.Key", "No.Such.Key"},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(module_text(c.key), c.text) << c.key;
	// An unknown key comes back as itself, but a null key gives an empty string.
	EXPECT_STREQ(module_text(nullptr), "");
}
