// The announcement thread, so that no pass waits on the master server or a web host.
#pragma once

// An announcement sets "Server public?" only while the run that asked for it lasts.
void announcement_run_begins();
void announcement_run_ends();

// Hands an announcement to the thread without waiting: one under way and at most one more
// after it. 0, or -1 when the thread could not be started.
int hand_over_announcement();

// Nothing asked for and no announcement under way: what a test waits for.
bool announcement_idle();
