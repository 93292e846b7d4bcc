/*
 * Registers a stand-alone fake AAC encoder with libobs that sends the same bytes for each frame
 * and holds back its codec header. Each instance has its own countdown, filled from its settings
 * on creation and used up by header queries. Encoding ignores the countdown, so packets can reach
 * an output before the header does.
 */
#include "late-header-encoder.hpp"

#include <atomic>
#include <cstring>
#include <mutex>

#include <obs-module.h>

namespace {

struct LateEncoder {
	std::atomic<int> queries_left{0};
	uint8_t header[2] = {0x11, 0x90}; // AAC LC, 48 kHz, stereo
	// The ten bytes not listed are zero, and all sixteen are sent.
	uint8_t payload[16] = {0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c};
};

const char *late_get_name(void *)
{
	return "Late header test encoder";
}

void *late_create(obs_data_t *settings, obs_encoder_t *)
{
	auto *enc = new LateEncoder();
	enc->queries_left = static_cast<int>(obs_data_get_int(settings, "ready_after"));
	return enc;
}

void late_destroy(void *data)
{
	delete static_cast<LateEncoder *>(data);
}

bool late_encode(void *data, encoder_frame *frame, encoder_packet *packet, bool *received)
{
	auto *enc = static_cast<LateEncoder *>(data);
	// The packet points into the instance, so its data is valid only while the encoder lives.
	packet->data = enc->payload;
	packet->size = sizeof(enc->payload);
	packet->pts = frame->pts;
	packet->dts = frame->pts;
	packet->type = OBS_ENCODER_AUDIO;
	packet->keyframe = true;
	*received = true;
	return true;
}

size_t late_frame_size(void *)
{
	return 1024;
}

bool late_extra_data(void *data, uint8_t **extra, size_t *size)
{
	auto *enc = static_cast<LateEncoder *>(data);
	// fetch_sub returns the value before the subtraction: with a setting of 2 the calls see 2, 1
	// and 0, so the third one gets the header.
	if (enc->queries_left.fetch_sub(1) > 0)
		return false;
	*extra = enc->header;
	*size = sizeof(enc->header);
	return true;
}

void late_audio_info(void *, audio_convert_info *info)
{
	info->format = AUDIO_FORMAT_FLOAT_PLANAR;
}

} // namespace

void register_late_header_encoder_once()
{
	static std::once_flag once;
	std::call_once(once, [] {
		obs_encoder_info info = {};
		info.id = "nb_test_late_aac";
		info.type = OBS_ENCODER_AUDIO;
		info.codec = "aac";
		info.get_name = late_get_name;
		info.create = late_create;
		info.destroy = late_destroy;
		info.encode = late_encode;
		info.get_frame_size = late_frame_size;
		info.get_extra_data = late_extra_data;
		info.get_audio_info = late_audio_info;
		obs_register_encoder(&info);
	});
}
