#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "mux/connect-errors.hpp"

class Connection;

struct MuxState;
struct encoder_packet;

// The stop code the host is given for a connection that could not be made.
int stop_code_for(ConnectCause cause);

// encoded_packet's step while the output has no connection (state_mutex
// held): on the first packets, or on a keyframe once reconnect mode's wait is
// over, builds the next connection and hands it to the connect thread. True
// when `packet` may go to the new connection; otherwise it is held (encoder
// headers not ready on the first connection) or dropped.
bool begin_connection(MuxState &state, const encoder_packet &packet);

// The output's connect thread, from start to stop: opens the connections
// encoded_packet asks for, closes the retired ones, and raises the host's
// stop signal for a first connection that failed. Holds state_mutex only
// between network calls.
void connect_loop(MuxState *state);

// Ends the connect thread and takes every connection away from the packet
// path (state_mutex held). The caller joins the returned thread and only
// then lets the connections go, without the lock.
void end_connect_thread_locked(MuxState &state, std::thread &thread,
			       std::vector<std::shared_ptr<Connection>> &connections);
