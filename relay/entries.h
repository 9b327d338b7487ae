// The internal entries: one per remote player, each with a socket of its own
// towards the game server.
#pragma once

#include "platform/net.h"
#include "platform/window.h"
#include "relay/figures.h"

#include <array>
#include <atomic>
#include <cstdint>

// Whose an entry is. A caller's until the game server sends it an in-game
// datagram (is_in_game): a server browser, a list site, a player still in the
// game's join handshake, or a stranger. From then on a player's, whom the game
// server holds a session for. A caller's entry writes no line, is never stored
// and may be taken over by a newcomer when the table is full; a player's never.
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
// A caller's entry that the game server left alone this long may go to a
// newcomer: a handshake under way, or a query whose answer is on its way, keeps it.
constexpr std::int64_t takeover_ms = 1000;

// The tags under which the relay's sockets are watched (net_watch).
constexpr int external_tag = 0;
constexpr int entry_tag(int index) { return 1 + index; }

extern std::array<internal_entry, entry_count> entries;  // used by the relay thread alone
extern std::int32_t active_clients;                      // entries in use at the last sweep, as last shown

// Each entry's figures since it was taken, which the front-end told of the
// take may read at any moment. They live beside the entries, not in them, so
// freeing an entry (a memset) never touches an atomic. Relay thread writes only.
extern std::array<player_figures, entry_count> entry_figures;

// Counts n more datagrams on one of an entry's figures.
inline void count_datagrams(std::atomic<std::uint32_t>& figure, int n) { add_to_figure(figure, n); }

extern caller_counts callers;  // platform/window.h; since the process started

constexpr const char no_entries_left_text[] = "handle_external_to_internal: no internal entries left";

// Whether the game server's datagram data of len bytes is in-game: at least 5
// bytes, its first four neither FF FF FF FF (the game's connectionless
// datagrams: queries, challenges, the connect's accept) nor FE FF FF FF (a
// reply split over several datagrams). The only bytes of a datagram the relay reads.
inline bool is_in_game(const char* data, int len)
{
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    // The two headers differ in the lowest bit of their first byte alone.
    return len >= 5 && ((b[0] | 1U) != 0xFFU || b[1] != 0xFFU || b[2] != 0xFFU || b[3] != 0xFFU);
}

int find_entry(const ipv4_address* addr);
int find_free_entry();
// The caller's entry that the game server has left alone longest, if for at
// least takeover_ms: its index, or -1 when every entry in use is a player's or
// was answered within takeover_ms.
int find_caller_to_take_over();
// Takes an entry for a new sender, a caller's from now on, with a socket of
// its own, watched but not ready in this pass, and no line: the free entry of
// lowest index, or else a caller's taken over (find_caller_to_take_over). The
// index, or -1 when none can be had (after the no-entries line), or the socket
// could not be set up (after its error box, or none where one was shown or
// written too lately; the entry stays free), or Exit has been asked for.
int take_entry(const ipv4_address* player);
// The game server sent caller's entry index an in-game datagram: it is a
// player's, with its take's line ("Player: " or, on the player's own resting
// port, "Player back: "), its figures counted from its take, and its socket in
// the service manager's store. Nothing once Exit has been asked for.
void confirm_player(int index);
// A new run: its first failed take opens its error box again.
void clear_take_errors();
// Entry index, free, becomes player's again with the socket s, bound at local,
// that it had in an earlier process (the service manager's store kept it): the
// socket already holds its place in the store. Watched, counted from now, with
// a "Player kept: " line: 0, or -1 when s cannot be watched (after its error
// box; the entry stays free and s the caller's).
int adopt_entry(int index, const ipv4_address* player, net_socket s, const ipv4_address* local);
// Closes entry index's socket, a player's out of the service manager's store first.
void close_entry_socket(int index);
// Frees entry index without a line: the reset of a run.
void free_entry(int index);
// Whether the table stays as it is: once Exit has been asked for, no entry is
// taken, taken over, confirmed or freed, so the store the next process takes
// back holds one name per index.
bool entries_frozen();
// Frees entry index after the sweep found it silent for silent_seconds, a
// player's with its gone line. Nothing once the table is frozen.
void free_silent_player(int index, std::int32_t silent_seconds);
// Frees entry index after a failed receive or send, a player's with its gone
// line at most once a second (failure: receive_failed_text or send_failed_text
// of relay/players.h): false when the table is frozen and it stays.
bool free_failed_player(int index, const char* failure);
// The run has ended: its players go without lines. Each freed entry's port
// rests for its player or caller (relay/rests.h), a run's end's too.
void rest_players();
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
