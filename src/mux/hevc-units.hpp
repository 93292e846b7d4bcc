#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Byte-level rules of HEVC in Annex B form: the start codes of H.264, the
// NAL unit type in bits 1..6 of the first of a two-byte unit header.

constexpr int hevc_type_bla_w_lp = 16; // the first of the random access points (IRAP) ...
constexpr int hevc_type_cra = 21;      // ... to the last that carries a picture
constexpr int hevc_type_idr_w_radl = 19;
constexpr int hevc_type_idr_n_lp = 20;
constexpr int hevc_type_vps = 32;
constexpr int hevc_type_sps = 33;
constexpr int hevc_type_pps = 34;
constexpr int hevc_type_aud = 35;

// The access unit delimiter this output writes: start code, type 35, layer
// 0, temporal id 1, any picture type.
extern const uint8_t hevc_aud_bytes[7];

// Bit t set when a unit of type t (0..63) follows one of the start codes.
uint64_t hevc_nal_type_mask(const uint8_t *data, size_t size);

constexpr bool hevc_mask_has(uint64_t mask, int type)
{
	return (mask >> type) & 1u;
}

// A unit a decoder can begin with: BLA, IDR or CRA (types 16..21).
bool hevc_mask_has_random_access(uint64_t mask);

// The VPS, SPS and PPS (and any SEI) of an hvcC record as Annex B units. On
// success *out is a new av_malloc buffer (64 bytes of padding beyond
// *out_size) that the caller frees with av_free.
bool hvcc_to_annexb(const uint8_t *header, size_t size, uint8_t **out, size_t *out_size);

// "[35,32,33,34,19]": the types of up to `limit` units, for log lines.
std::string hevc_nal_types_string(const uint8_t *data, size_t size, size_t limit);
