// The relay's figures since the process started, for the metrics writer to read at any
// moment. Each has one writer, the relay thread unless its comment says otherwise.
#pragma once

#include <atomic>
#include <cstdint>

using figure = std::atomic<std::uint64_t>;

// A relaxed load and store: I need no locked instruction, as the figure has one writer.
template <typename T> inline void add_to_figure(std::atomic<T>& figure, std::int64_t n)
{
    figure.store(static_cast<T>(figure.load(std::memory_order_relaxed) + static_cast<T>(n)), std::memory_order_relaxed);
}

// Why a datagram was dropped; drop_reason_names are the metrics' label values.
enum drop_reason : int {
    drop_no_entry,         // a new sender got no entry (none free, or its socket could not be made)
    drop_not_from_server,  // on an entry's socket, from another sender than the game server
    drop_too_long,         // longer than 16384 bytes
    drop_empty,            // 0 bytes
    drop_own_socket,       // from one of the relay's own sockets
    drop_send_failed,      // the send failed (to the game server or to a player)
    drop_receive_failed,   // the receive on an entry's socket failed
    drop_reason_count
};
constexpr const char* drop_reason_names[drop_reason_count] = {"no_entry",   "not_from_server", "too_long",      "empty",
                                                              "own_socket", "send_failed",     "receive_failed"};

// How an announcement ended; announcement_outcome_names are the label values.
enum announcement_outcome : int {
    announced_listed,     // the exchange completed
    announced_refused,    // the master server refused the connection
    announced_no_answer,  // nothing within 5 s
    announced_cut_short,  // the reply came short
    announced_failed,     // any other failure (no socket, connect or send failed, no thread)
    announcement_outcome_count
};
constexpr const char* announcement_outcome_names[announcement_outcome_count] = {"listed", "refused", "no_answer",
                                                                                "cut_short", "failed"};

struct relay_figures {
    figure to_server;         // datagrams relayed from players to the game server
    figure to_players;        // datagrams relayed from the game server to players
    figure bytes_to_server;   // their bytes
    figure bytes_to_players;  //
    figure dropped[drop_reason_count];
    // The callers' counts stand where the status block reads them (caller_counts).
    figure entries_silent;              // given up after more than 60 s without a game-server datagram
    figure entries_failed;              // given up after a failed send or receive
    figure players_kept;                // entries taken back after a restart
    figure players_back;                // players back on their own resting port
    std::atomic<std::int32_t> players;  // entries held now by players, as callers.now counts callers
    // heard_flag | the clock_seconds() of the game server's last datagram; 0 before it.
    std::atomic<std::uint64_t> server_heard;
    std::atomic<std::int32_t> server_answering;  // the watch's field: 1 "Yes", 0 "No" or "N/A"
    // Announcement thread, and the relay thread when none could be handed over.
    figure announcements[announcement_outcome_count];
    std::atomic<std::int32_t> last_announcement{-1};  // 1 listed, 0 failed, -1 none yet
};
constexpr std::uint64_t heard_flag = std::uint64_t{1} << 32;

extern relay_figures figures;

// The game server was heard at now, a clock reading the caller had made anyway.
inline void note_server_heard(std::int32_t now)
{
    figures.server_heard.store(heard_flag | static_cast<std::uint32_t>(now), std::memory_order_relaxed);
}
// Whether the game server was heard, and when (a clock_seconds() reading).
bool server_heard_at(std::int32_t* when);
// An announcement ended with outcome; any thread.
void count_announcement(announcement_outcome outcome);
