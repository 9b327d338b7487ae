// The announcement: one short TCP exchange that lists this relay's game server
// with the master server.
#pragma once

extern bool first_submit;  // no announcement made yet: the next one fetches the info page

// Announces the external port (its low 16 bits count): 0 when the exchange
// completed, -1 when it failed. The exchange with the master server (connect,
// send and reply together) takes at most announce_wait_ms.
int submit_server(unsigned port);

constexpr int announce_wait_ms = 5000;

constexpr const char submitting_text[] = "Submitting server.\n\r";
