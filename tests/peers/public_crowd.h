// The clients of a public game server: players in game and joining, server browsers,
// forged senders, run by one thread on a schedule; the counts say what each kind got.
#pragma once

#include "tests/peers/game_server.h"

#include <cstdint>
#include <string>
#include <vector>

// One stretch of a run: new browsers and joining players at their rates.
struct crowd_phase {
    int seconds = 0;
    double browsers_per_second = 0;
    int join_every_ms = 0;     // 0: no one joins
    bool joiners_stay = true;  // false: a joiner leaves at the accept, before it is in game
};

struct crowd_plan {
    std::string target_ip;  // where the clients send: the relay's external address
    std::uint16_t target_port = 27015;
    std::string player_ip;                // the players' and joiners' own address
    std::string browser_ip;               // the server browsers'
    std::vector<std::string> forger_ips;  // forged sender n sends from forger_ips[n % size], a port of its own
    int players = 0;                      // in game before the first phase, joined one after the other
    int rate = 30;                        // in-game datagrams a second, each way
    int forgers = 0;                      // each sends junk from its address every forger_every_ms
    int forger_every_ms = 10000;
    std::vector<crowd_phase> phases;
};

struct phase_counts {
    int joins = 0;              // joins started
    int joins_in_time = 0;      // accepted within 1 s, without a resend
    int joins_resent = 0;       // accepted, but only after a step was sent again
    int joins_failed = 0;       // never accepted
    long queries = 0;           // browsers' queries
    long queries_answered = 0;  // both parts of the answer came within 2 s
    int first_refused_ms = -1;  // when the phase's first join not in time started, from the phase's start
};

struct crowd_counts {
    bool players_joined = false;  // every player of the plan got in game (its first in-game datagram) before the phases
    std::vector<phase_counts> phases;
    long forged = 0;             // forged senders' datagrams
    long player_datagrams = 0;   // in-game datagrams sent, both ways, by the players and the stand-in
    long lost = 0;               // of those, not received by the other side
    long misrouted = 0;          // datagrams that reached a client or session they were not for
    long datagrams_through = 0;  // every datagram the clients sent or got: what a relay forwarded
};

// Runs the plan against server (the one behind target); the counts settle for half a second.
crowd_counts run_crowd(const crowd_plan& plan, game_server* server);
