#include "mux/write-errors.hpp"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace {

struct NamedError {
	int code;
	const char *name;
};

// The codes a lost peer surfaces as: a killed RTMP server (EPIPE), a reset
// or refusing peer, a clean close (EOF), a stalled one (ETIMEDOUT), and
// libsrt's EIO or UNKNOWN for a vanished SRT peer.
const NamedError lost_peer_errors[] = {
	{AVERROR(EIO), "EIO"},
	{AVERROR(EPIPE), "EPIPE"},
	{AVERROR(ECONNRESET), "ECONNRESET"},
	{AVERROR(ECONNABORTED), "ECONNABORTED"},
	{AVERROR(ECONNREFUSED), "ECONNREFUSED"},
	{AVERROR(ENOTCONN), "ENOTCONN"},
	{AVERROR(ETIMEDOUT), "ETIMEDOUT"},
	{AVERROR(EHOSTUNREACH), "EHOSTUNREACH"},
	{AVERROR(ENETUNREACH), "ENETUNREACH"},
	{AVERROR(ENETDOWN), "ENETDOWN"},
	{AVERROR(ENETRESET), "ENETRESET"},
	{AVERROR_EOF, "EOF"},
	{AVERROR_UNKNOWN, "UNKNOWN"},
};

} // namespace

WriteFailure classify_write_result(int result, int io_error, bool stopping)
{
	if (result >= 0)
		return WriteFailure::none;
	if (stopping || result == AVERROR_EXIT)
		return WriteFailure::interrupted;
	// libavformat's I/O errors are sticky: once set, every later write fails too.
	if (io_error < 0)
		return WriteFailure::connection_lost;
	for (const auto &e : lost_peer_errors)
		if (e.code == result)
			return WriteFailure::connection_lost;
	return WriteFailure::packet_lost;
}

const char *write_error_name(int code)
{
	for (const auto &e : lost_peer_errors)
		if (e.code == code)
			return e.name;
	if (code == AVERROR(EINVAL))
		return "EINVAL";
	if (code == AVERROR_INVALIDDATA)
		return "INVALIDDATA";
	if (code == AVERROR(ENOMEM))
		return "ENOMEM";
	if (code == AVERROR_EXIT)
		return "EXIT";
	return "error";
}
