// The internal entries: one per remote player, each with a socket of its own
// towards the game server.
#pragma once

#include "common/caller_counts.h"
#include "common/entry_count.h"
#include "common/player_figures.h"
#include "platform/net.h"
#include "relay/figures.h"

#include <array>
#include <atomic>
#include <cstdint>

// A caller's (browser, handshake, stranger) until the game server sends it an in-game
// datagram, then a player's: only a player's writes lines, is stored and is never taken over.
enum class entry_state : std::int32_t { free = 0, caller, player };

struct internal_entry {
    net_socket sock;           // the entry's internal socket; -1 is none
    entry_state state;         // free while zero, as a freed entry is
    std::int32_t last_time;    // taken, or last relayed a game-server datagram to its player
    std::int64_t answered_ms;  // clock_ms() at the take, or at the game server's last datagram to it
    ipv4_address local_addr;   // where sock is bound
    ipv4_address client_addr;  // the remote player
    bool ready;                // this pass's wait found sock readable; a freed entry's is false
};

constexpr std::uint16_t first_internal_port = 27100;  // entry i tries 27100 + i first
constexpr std::int32_t idle_seconds = 60;             // an entry idle for longer is freed
// A caller's entry the game server left alone this long may go to a newcomer.
constexpr std::int64_t takeover_ms = 1000;

// The tags under which the relay's sockets are watched (net_watch).
constexpr int external_tag = 0;
constexpr int entry_tag(int index) { return 1 + index; }

extern std::array<internal_entry, entry_count> entries;  // used by the relay thread alone
extern std::int32_t active_clients;                      // entries in use at the last sweep, as last shown

// Each entry's figures since its take, for the front-end to read at any moment; beside
// the entries so that freeing one (a memset) never touches an atomic.
extern std::array<player_figures, entry_count> entry_figures;

// Counts n more datagrams on one of an entry's figures.
inline void count_datagrams(std::atomic<std::uint32_t>& figure, int n) { add_to_figure(figure, n); }

extern caller_counts callers;  // platform/window.h; since the process started

constexpr const char no_entries_left_text[] = "handle_external_to_internal: no internal entries left";

// In-game: at least 5 bytes, not headed FF FF FF FF (connectionless) nor FE FF FF FF
// (a split reply). The only bytes of a datagram the relay reads.
inline bool is_in_game(const char* data, int len)
{
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    // The two headers differ in the lowest bit of their first byte alone.
    return len >= 5 && ((b[0] | 1U) != 0xFFU || b[1] != 0xFFU || b[2] != 0xFFU || b[3] != 0xFFU);
}

int find_entry(const ipv4_address* addr);
int find_free_entry();
// The caller's entry left alone longest, if for takeover_ms or more: its index, or -1.
int find_caller_to_take_over();
// A caller's entry for a new sender, with its own socket: the lowest free one, else a
// caller's taken over. Its index, or -1 (none left, a failed socket, or Exit asked for).
int take_entry(const ipv4_address* player);
// Caller's entry index got an in-game datagram: a player's now, with its line and its
// socket in the store.
void confirm_player(int index);
// A new run: its first failed take opens its error box again.
void clear_take_errors();
// Free entry index becomes player's again with socket s (bound at local) taken back
// from the store: 0, or -1 when s cannot be watched (s stays the caller's).
int adopt_entry(int index, const ipv4_address* player, net_socket s, const ipv4_address* local);
// Closes entry index's socket, a player's out of the service manager's store first.
void close_entry_socket(int index);
// Frees entry index without a line: the reset of a run.
void free_entry(int index);
// Once Exit is asked for the table stays as it is, so the store keeps one name per index.
bool entries_frozen();
// Frees entry index, silent for silent_seconds, a player's with its gone line.
void free_silent_player(int index, std::int32_t silent_seconds);
// Frees entry index after a failed receive or send: false when the table is frozen.
bool free_failed_player(int index, const char* failure);
// The run has ended: every entry in use rests its port and leaves the window, without a
// line. It frees nothing: the next run's reset does.
void rest_players();
// Binds the entry's socket at player's resting port, else at 27100 + index or the next
// port above that is neither the game server's, the external one nor resting for another.
net_socket init_internal_socket(int index, const ipv4_address* player);
// Whether addr is the relay's own (external or an entry's): relaying it would feed itself.
bool is_own_address(const ipv4_address* addr);
void expire_entries();
