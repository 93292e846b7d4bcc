#pragma once

#include <cstdint>
#include <string>

#include <obs.h>
#include <obs.hpp>

// What a vertical scene shows behind a fitted source: a plain colour, or a
// blurred copy of that source scaled to cover the frame. A private input of
// this module, never offered in the host's list of sources; it draws the
// source into textures of its own, so the source itself looks the same
// everywhere else.
inline constexpr const char *framing_fill_source_id = "nimbrel_framing_fill";
// The blur's effect, in the module's data folder.
inline constexpr const char *framing_blur_effect_file = "effects/framing-blur.effect";

// Once, before the first fill is made (at module load). effect_path is the
// blur effect's file; without one a blurred fill draws its colour instead.
void register_framing_fill_source(const std::string &effect_path);

// A fill of width x height for `target`: blurred when `blur`, else `color`
// (0xAABBGGRR). Holds the target weakly. Null when the type is not
// registered.
OBSSourceAutoRelease create_framing_fill(obs_source_t *target, uint32_t width, uint32_t height, bool blur,
					 uint32_t color);

bool is_framing_fill(obs_source_t *source);
// The settings a fill was made with; false for any other source.
bool framing_fill_settings(obs_source_t *fill, bool &blur, uint32_t &color);
