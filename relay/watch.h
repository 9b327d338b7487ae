// The game-server watch: a query every 10 s until the game server answers, and
// every 600 s after that.
#pragma once

#include <array>
#include <cstdint>

extern std::int32_t next_query_time;  // clock reading at which the next query falls due

constexpr std::int32_t query_interval = 10;    // after a query
constexpr std::int32_t answer_interval = 600;  // after an answer

// The query's 12 bytes (watch.cpp gives their layout).
constexpr std::array<char, 12> server_query = {'\xFF', '\xFF', '\xFF', '\xFF', 'd', 'e', 't', 'a', 'i', 'l', 's', '\0'};

// Sends the query from the external socket and schedules the next one.
void query_server();
// Whether the query is due: the clock has passed next_query_time.
bool query_due();
// The game server answered on the external socket: "Yes", and an announcement.
void handle_server_answer();
// Tells the front-end when the game server was heard, only on a change, so that a game
// server that keeps talking costs one call a second.
void tell_server_heard();
// Sets "HLDS running?" to text ("Yes", "No", "N/A"), and the figure with it.
void show_server_running(const char* text);
