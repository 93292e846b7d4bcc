// What a vendor request's data must be before a handler reads it: one JSON
// object of bounded size and depth.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "control/request-data.hpp"

namespace {

std::string nested(size_t levels, const std::string &inner = "1")
{
	std::string text;
	for (size_t i = 0; i < levels; i++)
		text += "{\"a\": ";
	text += inner;
	text += std::string(levels, '}');
	return text;
}

} // namespace

TEST(RequestData, OnlyABoundedObjectWithoutNulReachesAHandler)
{
	struct Case {
		const char *name;
		std::string json;
		const char *problem; // the start of the reason; empty: accepted
	};
	const std::string big_name = "{\"sceneName\": \"" + std::string(max_request_bytes, 'x') + "\"}";
	const Case cases[] = {
		{"empty object", "{}", ""},
		{"a scene name", R"({"sceneName": "Tall"})", ""},
		{"leading blanks", " \n\t{\"videoBitrate\": 2500}", ""},
		{"as deep as allowed", nested(max_request_depth), ""},
		{"brackets inside a string", R"({"sceneName": "[[[[{{{{{{{{{{{{{{{{{{{{\"{{{{"})", ""},
		{"an escaped backslash before a quote", R"({"a": "\\", "b": "\u0001"})", ""},
		{"nested one level too deep", nested(max_request_depth + 1), "The request data is nested more than 16"},
		{"nested 5000 levels", nested(5000), "The request data is nested more than"},
		{"arrays count too", "{\"a\": " + std::string(40, '[') + std::string(40, ']') + "}",
		 "The request data is nested"},
		{"larger than the bound", big_name, "The request data is larger than 64 KiB"},
		{"an array", "[1, 2]", "The request data must be a JSON object"},
		{"a string", "\"x\"", "The request data must be a JSON object"},
		{"nothing", "", "The request data must be a JSON object"},
		{"a name with a NUL inside", R"({"sceneName": "Main\u0000x"})",
		 "A string in the request data holds a NUL character (\\u0000)"},
		{"a name that is only a NUL", R"({"sceneName": "\u0000"})", "A string in the request data holds a NUL"},
		{"a NUL in a key", R"({"scene\u0000Name": "Main"})", "A string in the request data holds a NUL"},
		{"a NUL deeper down", R"({"a": {"b": ["x", "y\u0000"]}})", "A string in the request data holds a NUL"},
		{"an escaped backslash before u0000", R"({"sceneName": "Main\\u0000x"})", ""},
		{"another control character", R"({"sceneName": "Main\u0001x"})", ""},
		{"u0000 outside an escape", R"({"sceneName": "u0000"})", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string problem = request_data_problem(c.json.c_str());
		if (!*c.problem)
			EXPECT_EQ(problem, "");
		else
			EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
	}
	EXPECT_EQ(request_data_problem(nullptr), "The request data could not be read (nested too deeply or too large)");
}

// The host's own reading of the text refuses a NUL as well (jansson without
// JSON_ALLOW_NUL), so a text that reaches the vendor whole never yields a
// shorter name; the check above says why, first.
TEST(RequestData, AHostParseOfANulNameFails)
{
	OBSDataAutoRelease data = obs_data_create_from_json(R"({"sceneName": "Main\u0000x"})");
	EXPECT_EQ(data.Get(), nullptr);
	EXPECT_TRUE(json_has_nul_escape(R"({"sceneName": "Main\u0000x"})"));
	EXPECT_FALSE(json_has_nul_escape(R"({"sceneName": "Main"})"));
	EXPECT_FALSE(json_has_nul_escape(R"({"sceneName": "trailing backslash \)"));
}

// The host writes a deep object's text as null past its own limit: the
// check refuses it without reading further.
TEST(RequestData, WhatTheHostCannotWriteIsRefused)
{
	OBSDataAutoRelease deep = obs_data_create();
	obs_data_t *at = deep;
	std::vector<OBSDataAutoRelease> levels;
	for (int i = 0; i < 5000; i++) {
		levels.emplace_back(obs_data_create());
		obs_data_set_obj(at, "a", levels.back());
		at = levels.back();
	}
	const char *json = obs_data_get_json(deep);
	const std::string problem = request_data_problem(json);
	EXPECT_EQ(problem, json ? "The request data is nested more than 16 levels deep"
				: "The request data could not be read (nested too deeply or too large)");
}
