#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "mux/connect-errors.hpp"

class Connection;

struct MuxState;
struct encoder_packet;
struct obs_output;

// The last error of an output while its lost connection is being reopened.
constexpr const char *lost_connection_error = "RTMP/SRT disconnected, reconnecting...";

// Sets up the host's reconnect loop for an output of the mux type: a lost
// connection is reported to the host, which then reports the output
// reconnecting and starts it again after the first wait (see MuxState).
void configure_host_reconnect(obs_output *output);

// The stop code the host is given for a connection that could not be made.
int stop_code_for(ConnectCause cause);

// encoded_packet's step while the output has no connection (state_mutex
// held): on the first packets, or on a keyframe once reconnect mode's wait is
// over (for encoders whose headers come only with their packets; otherwise
// the connect thread makes reconnect attempts), builds the next connection
// and hands it to the connect thread. True
// when `packet` may go to the new connection; otherwise it is held (encoder
// headers not ready on the first connection) or dropped.
bool begin_connection(MuxState &state, const encoder_packet &packet);

// The name of the connect thread (at most 15 characters).
extern const char *const connect_thread_name;

// The output's connect thread, from start to stop: opens the connections
// encoded_packet asks for, closes the retired ones, raises the host's stop
// signal for a first connection that failed, reports a lost connection to
// the host and, once the host has started the output again, makes the
// reconnect attempts and begins the capture with the new connection. Holds
// state_mutex only between network and host calls.
void connect_loop(MuxState *state);

// Ends the connect thread and takes every connection away from the packet
// path (state_mutex held). The caller joins the returned thread and only
// then lets the connections go, without the lock.
void end_connect_thread_locked(MuxState &state, std::thread &thread,
			       std::vector<std::shared_ptr<Connection>> &connections);
