#pragma once

#include <string>
#include <vector>

// What a vertical scene follows: the OBS scene whose switch to the main
// canvas's program makes it the active vertical scene.
struct SceneFollow {
	// The vertical scene's name.
	std::string scene;
	// The followed OBS scene's name and UUID; an empty name follows none,
	// an empty UUID matches by name alone.
	std::string follow_name;
	std::string follow_uuid;
};

// The first vertical scene of `list` (in its order) that follows the OBS
// scene now on the main canvas's program: the one whose UUID is the
// program's, or whose name is. Empty when none follows it. Host free.
std::string vertical_scene_following(const std::vector<SceneFollow> &list, const std::string &program_name,
				     const std::string &program_uuid);
