// The announcement thread: each answer of the game server hands it an
// announcement, which it makes beside the relay loop, so that no pass waits on
// the master server or a web host.
#pragma once

// A run's life as the announcements see it: main_loop calls these once its
// set-up is done and as its passes end. An announcement is made, and sets
// "Server public?", only while the run whose answer asked for it lasts.
void announcement_run_begins();
void announcement_run_ends();

// The game server answered in this run: hands an announcement to the thread,
// starting the thread at the first call, and returns at once, never waiting
// on it. At most one announcement is under way; answers that come meanwhile
// make one more, after it. 0, or -1 when the thread could not be started (no
// announcement is made then).
int hand_over_announcement();

// Nothing asked for and no announcement under way: what a test waits for.
bool announcement_idle();
