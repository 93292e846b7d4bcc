#pragma once

#include <string>

struct ConnectTarget;

// libsrt tears itself down when its last socket closes, and that tear-down
// joins a thread that wakes once a second: closing an SRT connection would
// then take up to a second. Holding one reference of our own for the life of
// the process keeps every close immediate. Safe to call often.
void keep_srt_library_started();

// Why an SRT listener turned a caller away. libavformat reports every refusal
// as an I/O error and its message goes to the process-wide log callback; so
// after a refusal the reason is asked of libsrt itself, with one short
// connection attempt of the same pass phrase and stream id, and its reject
// reason text returned ("Incorrect passphrase", "Password required or
// unexpected", ...). Empty when libsrt is not loaded, the listener did not
// answer within `timeout_ms`, or it accepted. Blocks for at most the
// time-out; never with a lock held.
std::string srt_reject_reason(const ConnectTarget &target, int timeout_ms);
