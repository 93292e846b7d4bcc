#pragma once

#include "canvas/vertical-canvas.hpp"

class Runtime;

// The vertical canvas on OBS's own list of canvases (the frontend's), where
// Settings → Stream → Enhanced Broadcasting offers it as the Additional
// Canvas and obs-websocket lists it.

// Through the frontend while it is there; after the host's exit event
// (when the frontend goes first) libobs alone.
CanvasHooks frontend_canvas_hooks(const Runtime &runtime);

// After the host has loaded a scene collection (which takes every canvas off
// its list): the canvas is offered again, and a profile whose Enhanced
// Broadcasting had picked the canvas it replaces picks the new one.
void offer_canvas_again(Runtime &runtime);
// Notes the canvas now offered as the one a profile's pick may follow, and
// follows the pick (follow_broadcast_pick()).
void follow_offered_canvas(Runtime &runtime);
void follow_offered_uuid(Runtime &runtime);

// Whether the current profile's Enhanced Broadcasting sends the vertical
// canvas as its Additional Canvas (on the next start of the main stream).
bool broadcast_picks_canvas(const Runtime &runtime);
// The canvas on OBS's list has a mix of its own while the profile's
// Enhanced Broadcasting picks it (the host renders every mix every frame,
// used or not).
void follow_broadcast_pick(Runtime &runtime);
// From the host's first load to its exit, the pick is followed once a
// second as well (OBS's settings dialog says nothing when it saves one),
// and as the main stream begins (the main window's StreamingPreparing(),
// before OBS asks Enhanced Broadcasting's service, listing the canvases
// that have a mix). UI thread.
void start_broadcast_pick_watch(Runtime &runtime);
void stop_broadcast_pick_watch(Runtime &runtime);
// The main stream starts or stops: while Enhanced Broadcasting sends the
// canvas (it had its mix as the stream began, and one of the stream's
// encoders reads it), the canvas's frames are in use and the dock says so;
// picked but left out for want of a mix, the dock says why.
void on_broadcast_starting(Runtime &runtime);
void on_broadcast_stopped(Runtime &runtime);
