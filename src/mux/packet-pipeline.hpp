#pragma once

#include <cstddef>
#include <cstdint>

#include <obs.h>

#include "mux/av-handles.hpp"

class Connection;
class PacketBufferPool;

// What the packet path needs of its output beside the connection.
struct PacketPath {
	uint32_t fps_num = 30;
	uint32_t fps_den = 1;
	PacketBufferPool *buffers = nullptr;
	// A failure here has ended the packet path: `error` says why, for the
	// output's last error and stop signal, which its owner raises once.
	bool failed = false;
	const char *error = nullptr;
};

// A host packet kept past its callback (while no connection can be built
// yet): the host's fields, with its bytes copied once into a payload buffer
// of the output. That copy is the one the connection gets.
class HeldPacket {
public:
	HeldPacket() = default;
	HeldPacket(const HeldPacket &) = delete;
	HeldPacket &operator=(const HeldPacket &) = delete;

	// False (and nothing held) when no buffer could be had.
	bool store(PacketBufferPool *buffers, const encoder_packet &packet);
	void clear();
	bool present() const { return payload_ != nullptr; }
	// data points into the held payload.
	const encoder_packet &packet() const { return packet_; }

private:
	friend void send_held_packet(Connection &conn, PacketPath &path, HeldPacket &held);
	encoder_packet packet_{};
	AvPacketPtr payload_;
};

// Video and audio packets of the host on their way to the connection's queue:
// their bytes copied once out of the host's buffer (with the delimiter and
// parameter sets an SRT receiver needs in front), put on the stream's time
// base and the connection's time line. On the host's packet thread with
// state_mutex held; no I/O; the data stays the host's. Packets of another
// kind, or of a track the output has no stream for, are ignored. A failure
// sets path.failed and path.error.
void send_packet(Connection &conn, PacketPath &path, const encoder_packet &packet);

// send_packet for a held packet, whose copy goes on as it is; `held` is
// empty afterwards.
void send_held_packet(Connection &conn, PacketPath &path, HeldPacket &held);
