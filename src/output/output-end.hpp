#pragma once

#include <memory>

#include <obs.hpp>

#include "output/stream-error-box.hpp"

// The host raises an output's "stop" and "deactivate" on its own threads,
// just before it marks the output inactive. The output's owner lets go of
// what the output used (its encoders, the canvas's mix) on the UI thread,
// once the host no longer reports that output active: a look that still
// finds it active looks again from the queue, a bounded number of times
// (each look goes through the event loop once; the host clears the flag
// right after its signals).
using EndedOutput = std::shared_ptr<OBSWeakOutputAutoRelease>;

inline constexpr int max_end_looks = 10000;

// Queues owner->*look(ended, looks) on the UI thread while the owner lives.
// Only the owner's token is read: the owner's lock may be held by a thread
// that waits for the host's signal to end.
template<class Owner>
void post_end_look(std::weak_ptr<Owner *> token, void (Owner::*look)(const EndedOutput &, int), EndedOutput ended,
		   int looks)
{
	post_to_ui_thread([token, look, ended, looks]() {
		if (std::shared_ptr<Owner *> self = token.lock())
			((*self)->*look)(ended, looks);
	});
}

// From the host's "stop" or "deactivate" signal of the output in `cd`.
template<class Owner>
void post_end_look(std::weak_ptr<Owner *> token, void (Owner::*look)(const EndedOutput &, int), calldata_t *cd)
{
	auto *ended = static_cast<obs_output_t *>(calldata_ptr(cd, "output"));
	post_end_look(std::move(token), look,
		      std::make_shared<OBSWeakOutputAutoRelease>(obs_output_get_weak_output(ended)), 0);
}

// In the owner's look, under its lock: true once `current` is the output
// that ended (a later start may have replaced it) and the host no longer
// reports it active; while it still does, the next look is queued.
template<class Owner>
bool output_has_ended(obs_output_t *current, const std::weak_ptr<Owner *> &token,
		      void (Owner::*look)(const EndedOutput &, int), const EndedOutput &ended, int looks)
{
	if (!current || !obs_weak_output_references_output(*ended, current))
		return false;
	if (obs_output_active(current)) {
		if (looks < max_end_looks)
			post_end_look(token, look, ended, looks + 1);
		return false;
	}
	return true;
}
