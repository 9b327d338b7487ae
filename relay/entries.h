// The internal entries: one per remote player, each with a socket of its own
// towards the game server.
#pragma once

#include "platform/net.h"
#include "platform/window.h"

#include <array>
#include <cstdint>

struct internal_entry {
    net_socket sock;           // the entry's internal socket; -1 is none
    std::int32_t active;       // 1 in use, 0 free
    std::int32_t last_time;    // taken, or last relayed a game-server datagram to its player
    ipv4_address local_addr;   // where sock is bound
    ipv4_address client_addr;  // the remote player
    bool ready;                // this pass's wait found sock readable; a freed entry's is false
};

constexpr std::uint16_t first_internal_port = 27100;  // entry i tries 27100 + i first
constexpr std::int32_t idle_seconds = 60;             // an entry idle for longer is freed

// The tags under which the relay's sockets are watched (net_watch).
constexpr int external_tag = 0;
constexpr int entry_tag(int index) { return 1 + index; }

extern std::array<internal_entry, entry_count> entries;  // used by the relay thread alone
extern std::int32_t active_clients;                      // entries in use at the last sweep, as last shown

// Each entry's figures since it was taken, which the front-end told of the
// take may read at any moment. They live beside the entries, not in them, so
// freeing an entry (a memset) never touches an atomic. Relay thread writes only.
extern std::array<player_figures, entry_count> entry_figures;

// Counts n more datagrams on one of an entry's figures: a load and a store,
// no system call and no locked instruction, as only the relay thread writes.
inline void count_datagrams(std::atomic<std::uint32_t>& figure, int n)
{
    figure.store(figure.load(std::memory_order_relaxed) + static_cast<std::uint32_t>(n), std::memory_order_relaxed);
}

constexpr const char no_entries_left_text[] = "handle_external_to_internal: no internal entries left";

// 0 when the IPv4 addresses and the ports are equal, otherwise -1.
int same_address(const ipv4_address* a, const ipv4_address* b);
int find_entry(const ipv4_address* addr);
int find_free_entry();
// Takes the free entry of lowest index for a new player, with a socket of its
// own, watched but not ready in this pass: the index, or -1 when none is free
// (after its line) or the socket could not be set up (after its error box, or
// none where one was shown or written too lately; the entry stays free).
int take_entry(const ipv4_address* player);
// A new run: its first failed take opens its error box again.
void forget_take_errors();
// Entry index, free, becomes player's again with the socket s, bound at local,
// that it had in an earlier process (the service manager's store kept it): the
// socket already holds its place in the store. Watched, counted from now, with
// a "Player kept: " line: 0, or -1 when s cannot be watched (after its error
// box; the entry stays free and s the caller's).
int keep_entry(int index, const ipv4_address* player, net_socket s, const ipv4_address* local);
// Closes entry index's socket, out of the service manager's store first.
void close_entry_socket(int index);
// Frees entry index without a line: the reset of a run.
void free_entry(int index);
// Frees entry index after the sweep found it silent for silent_seconds, with its gone line.
void free_silent_player(int index, std::int32_t silent_seconds);
// Frees entry index after a failed receive or send, with its gone line at most
// once a second (failure: receive_failed_text or send_failed_text of
// relay/players.h).
void free_failed_player(int index, const char* failure);
// The run has ended: its players go without lines. Each freed entry's port
// rests for its player (relay/rests.h), a run's end's too.
void forget_players();
// Binds the entry's socket for player at the port that rests for it, or else
// at 27100 + index, or the next free port above; never at the game server's
// port or the external port (the relay must not stand in for the game server)
// nor at a port that rests for another player.
net_socket init_internal_socket(int index, const ipv4_address* player);
// Whether addr is one of the relay's own sockets: the external address or an
// entry's internal address. Such a sender on the external socket would make
// the relay feed itself.
bool is_own_address(const ipv4_address* addr);
void expire_entries();
