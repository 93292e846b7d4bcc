#pragma once

struct AVPacket;
struct MuxState;

// The last gates (video keyframe, SRT clean start) and the hand-over to the
// write thread. Called with state_mutex held; the caller keeps `packet`.
// 0 queued, AVERROR(EAGAIN) refused, AVERROR(ENOMEM) the copy failed.
int enqueue_packet(MuxState &state, AVPacket *packet, bool is_video);

// Starts the write thread of a freshly opened muxer (state.fmt_ctx set),
// joining one that ended by itself after a write failure. False when the
// system refuses a thread; nothing is left running then.
bool start_writer(MuxState &state);

// Stops the write thread (discarding what is queued), writes the trailer,
// closes the connection and frees the muxer. With state_mutex held; safe on
// a closed muxer. On the write thread itself it does not wait for it.
void close_muxer(MuxState &state);
