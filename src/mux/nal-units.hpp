#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct AVPacket;

// Byte-level routines for H.264 in Annex B form (start codes 00 00 01 and
// 00 00 00 01, the NAL unit type in the low five bits of the byte after).

constexpr int nal_type_idr = 5;
constexpr int nal_type_sps = 7;
constexpr int nal_type_aud = 9;

// The access unit delimiter this output writes: start code, type 9, any slice type.
extern const uint8_t aud_bytes[6];

// The bytes begin with a start code.
bool is_annexb(const uint8_t *data, size_t size);

// A NAL unit of `type` follows one of the start codes.
bool has_nal_type(const uint8_t *data, size_t size, int type);

// Bit t set when has_nal_type(data, size, t): every type in one pass.
uint32_t nal_type_mask(const uint8_t *data, size_t size);

constexpr bool mask_has(uint32_t mask, int type)
{
	return (mask >> type) & 1u;
}

// The SPS and PPS of an avcC record as Annex B units. On success *out is a
// new av_malloc buffer (64 bytes of padding beyond *out_size) that the caller
// frees with av_free.
bool avcc_to_annexb(const uint8_t *header, size_t size, uint8_t **out, size_t *out_size);

// "[9,7,8,5]": the types of up to `limit` NAL units, for log lines.
std::string nal_types_string(const uint8_t *data, size_t size, size_t limit);

// Puts `prefix` in front of the packet's bytes, keeping its timing, stream
// and flags (side data is not carried over). False leaves the packet empty.
bool prepend_bytes(AVPacket *packet, const uint8_t *prefix, size_t prefix_size);

// prepend_bytes with the access unit delimiter.
bool prepend_aud(AVPacket *packet);
