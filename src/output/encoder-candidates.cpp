/*
 * Lists the encoder types libobs has registered and puts the usable ones in the order they should
 * be tried. The ordering works only on the list it is given and asks the host nothing, so the same
 * list and preference give the same result.
 */
#include "output/encoder-candidates.hpp"

#include <algorithm>

#include <obs.h>

namespace {

bool is_usable_video(const RegisteredEncoder &encoder)
{
	return encoder.video && !encoder.id.empty() && !(encoder.caps & OBS_ENCODER_CAP_DEPRECATED);
}

} // namespace

std::vector<RegisteredEncoder> registered_encoders()
{
	std::vector<RegisteredEncoder> list;
	const char *id = nullptr;
	for (size_t i = 0; obs_enum_encoder_types(i, &id); i++) {
		if (!id)
			continue;
		RegisteredEncoder encoder;
		encoder.id = id;
		// A std::string must not be built from a null pointer; an empty codec then matches no
		// "h264" test.
		const char *codec = obs_get_encoder_codec(id);
		encoder.codec = codec ? codec : "";
		encoder.caps = obs_get_encoder_caps(id);
		encoder.video = obs_get_encoder_type(id) == OBS_ENCODER_VIDEO;
		list.push_back(std::move(encoder));
	}
	return list;
}

bool is_software_encoder(const std::string &id)
{
	return id == "obs_x264" || id == "ffmpeg_openh264" || id == "ffmpeg_svt_av1" || id == "ffmpeg_aom_av1";
}

bool is_x264_encoder(const std::string &id)
{
	return id == software_h264_encoder;
}

std::vector<std::string> encoder_candidates(const std::vector<RegisteredEncoder> &registered,
					    const std::string &preferred_encoder)
{
	std::vector<std::string> texture, memory, software;
	// Software encoders other than obs_x264 join no group, so they are tried only when preferred
	// by id.
	for (const RegisteredEncoder &encoder : registered) {
		if (!is_usable_video(encoder) || encoder.codec != "h264")
			continue;
		if (is_x264_encoder(encoder.id))
			software.push_back(encoder.id);
		else if (is_software_encoder(encoder.id))
			continue;
		else if (encoder.caps & OBS_ENCODER_CAP_PASS_TEXTURE)
			texture.push_back(encoder.id);
		else
			memory.push_back(encoder.id);
	}

	if (preferred_encoder == "x264")
		return software;

	std::vector<std::string> order;
	// The codec is not checked here, so a preferred HEVC encoder comes first, with the H.264 ones
	// behind it.
	const auto preferred = std::find_if(registered.begin(), registered.end(), [&](const RegisteredEncoder &e) {
		return e.id == preferred_encoder && is_usable_video(e);
	});
	if (preferred != registered.end())
		order.push_back(preferred->id);
	for (const auto *group : {&texture, &memory, &software})
		for (const std::string &id : *group)
			if (std::find(order.begin(), order.end(), id) == order.end())
				order.push_back(id);
	return order;
}
