/*
 * Turns the encoder preference into an ordered list of ids for a start to walk until one works,
 * and singles out the ids that take x264 settings.
 */
#include "output/encoder-candidates.hpp"

std::vector<std::string> encoder_candidates(const std::string &preferred_encoder)
{
	if (preferred_encoder == "x264")
		return {"obs_x264", "x264"};
	if (preferred_encoder == "amf")
		return {"h264_amf", "obs_x264", "x264"};
	if (preferred_encoder == "nvenc" || preferred_encoder == "qsv")
		return {"obs_x264", "x264"};
	return {"jim_nvenc", "jim_nvenc_h264", "h264_amf", "obs_qsv11", "obs_qsv11_v2", "obs_x264", "x264"};
}

bool is_x264_encoder(const std::string &id)
{
	return id == "obs_x264" || id == "x264";
}
