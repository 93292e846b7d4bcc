// Which of the host's transition kinds are offered, and which one a switch
// uses for the kind asked for.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs.h>

#include "canvas/vertical-transition.hpp"

TEST(TransitionKind, OfferedUnlessDeprecatedDisabledOrAStinger)
{
	struct Case {
		const char *id;
		uint32_t flags;
		bool offered;
	};
	// A missing video flag does not rule a kind out, as the swipe case with flags 0 shows. The
	// stinger is refused by its id, since its flags equal those of the fade.
	const Case cases[] = {
		{"fade_transition", OBS_SOURCE_VIDEO, true},
		{"cut_transition", OBS_SOURCE_VIDEO | OBS_SOURCE_COMPOSITE, true},
		{"swipe_transition", 0, true},
		{"old_transition", OBS_SOURCE_VIDEO | OBS_SOURCE_DEPRECATED, false},
		{"off_transition", OBS_SOURCE_CAP_DISABLED, false},
		{"obs_stinger_transition", OBS_SOURCE_VIDEO, false},
		{"", OBS_SOURCE_VIDEO, false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(transition_kind_offered(c.id, c.flags), c.offered) << c.id;
}

TEST(TransitionKind, TheAskedKindThenTheDefaultThenCut)
{
	const std::vector<std::string> host = {"cut_transition", "fade_transition", "swipe_transition"};
	const std::vector<std::string> no_fade = {"cut_transition", "swipe_transition"};
	const std::vector<std::string> only_swipe = {"swipe_transition"};
	struct Case {
		const char *wanted;
		// A pointer lets several cases share one list; the lists are declared before the cases and
		// outlive them.
		const std::vector<std::string> *registered;
		const char *used;
	};
	// The fallbacks must be registered too. With fade absent, "gone_transition" resolves to cut;
	// with swipe alone it resolves to "", because an unrelated kind is not picked in its place.
	const Case cases[] = {
		{"swipe_transition", &host, "swipe_transition"},
		{"cut_transition", &host, "cut_transition"},
		{"fade_transition", &host, "fade_transition"},
		{"gone_transition", &host, "fade_transition"},
		{"", &host, "fade_transition"},
		{"gone_transition", &no_fade, "cut_transition"},
		{"gone_transition", &only_swipe, ""},
		{"swipe_transition", &only_swipe, "swipe_transition"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(resolve_transition_kind(c.wanted, *c.registered), c.used) << c.wanted;
	// With nothing registered, even the default kind gives "", which callers have to handle.
	EXPECT_EQ(resolve_transition_kind("fade_transition", {}), "");
}
