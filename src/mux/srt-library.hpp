#pragma once

// libsrt tears itself down when its last socket closes, and that tear-down
// joins a thread that wakes once a second: closing an SRT connection would
// then take up to a second. Holding one reference of our own for the life of
// the process keeps every close immediate. Safe to call often.
void keep_srt_library_started();
