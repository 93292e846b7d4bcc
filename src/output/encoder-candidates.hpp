#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One encoder type the host has registered, as the host describes it.
struct RegisteredEncoder {
	std::string id;
	std::string codec; // "h264", "hevc", "av1", "aac", ...
	uint32_t caps = 0; // OBS_ENCODER_CAP_* bits
	bool video = false;
};

// Every encoder type the host has registered, in its order of registration.
std::vector<RegisteredEncoder> registered_encoders();

// The host's software H.264 encoder, tried after every hardware one.
inline constexpr const char *software_h264_encoder = "obs_x264";

// The video encoder ids to try, in order, from what the host registers:
// the hardware H.264 encoders first (those that take the canvas's texture
// before those that read its frames from memory, each group in the host's
// order), then obs_x264. A deprecated type (the host keeps old ids that
// route to a newer encoder) is never tried. "x264" asks for obs_x264 alone;
// the id of a registered video encoder puts that one first; anything else
// ("auto") is the automatic order. Empty when nothing fits.
std::vector<std::string> encoder_candidates(const std::vector<RegisteredEncoder> &registered,
					    const std::string &preferred_encoder);

// An encoder that runs on the CPU: every other H.264 encoder is taken for
// hardware (the host marks none as such; the texture flag marks only those
// that read GPU textures).
bool is_software_encoder(const std::string &id);

// Whether the id is obs_x264, which alone takes the preset, profile, tune and
// x264 options.
bool is_x264_encoder(const std::string &id);
