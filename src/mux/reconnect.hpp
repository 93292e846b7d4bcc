#pragma once

struct MuxState;
struct encoder_packet;

// On the write thread, after a write that lost the connection: closes the
// muxer and enters reconnect mode, unless the output is being stopped or
// closed meanwhile (then it does nothing and the thread ends).
void on_write_failure(MuxState &state, int error);

// On the write thread: the muxer refused one packet; the stream goes on.
void on_packet_lost(MuxState &state, int error);

// encoded_packet's step while reconnecting, with state_mutex held: drops the
// packet, or on a keyframe after the wait tries to open a new connection.
void reconnect_step(MuxState &state, const encoder_packet &packet);
