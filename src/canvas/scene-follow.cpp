/*
 * Scans the list once for the program's scene, so an earlier match by name beats a later one by
 * UUID.
 */
#include "canvas/scene-follow.hpp"

std::string vertical_scene_following(const std::vector<SceneFollow> &list, const std::string &program_name,
				     const std::string &program_uuid)
{
	if (program_name.empty() && program_uuid.empty())
		return std::string();
	for (const SceneFollow &entry : list) {
		// A UUID left without a name matches nothing.
		if (entry.follow_name.empty())
			continue;
		const bool by_uuid = !program_uuid.empty() && entry.follow_uuid == program_uuid;
		const bool by_name = !program_name.empty() && entry.follow_name == program_name;
		if (by_uuid || by_name)
			return entry.scene;
	}
	return std::string();
}
