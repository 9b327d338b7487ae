// The table of internal entries: lookup, the port search, freeing and the sweep.
//
// Every lookup here is a linear scan of 64 rows. That is a few hundred bytes of
// compares per datagram, cheaper than keeping any index up to date.
#include "relay/entries.h"

#include "common/diag_limit.h"
#include "common/line_prefixes.h"
#include "common/resource.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/window.h"
#include "relay/addresses.h"
#include "relay/error_contexts.h"
#include "relay/figures.h"
#include "relay/limited_lines.h"
#include "relay/main_window.h"
#include "relay/players.h"
#include "relay/rests.h"
#include "relay/run_life.h"
#include "relay/socket_error.h"
#include "relay/store.h"

#include <cstdio>
#include <cstring>

std::array<internal_entry, entry_count> entries;
std::int32_t active_clients;
std::array<player_figures, entry_count> entry_figures;
caller_counts callers;

int find_entry(const ipv4_address* addr)
{
    for (int i = 0; i < entry_count; i++)
        if (same_address(&entries[i].client_addr, addr))
            return i;
    return -1;
}

int find_free_entry()
{
    for (int i = 0; i < entry_count; i++)
        if (entries[i].state == entry_state::free)
            return i;
    return -1;
}

// Linear again: 64 rows, and only when the table is full.
int find_caller_to_take_over()
{
    std::int64_t now = clock_ms();
    int oldest = -1;
    for (int i = 0; i < entry_count; i++) {
        const internal_entry& e = entries[i];
        if (e.state != entry_state::caller || now - e.answered_ms < takeover_ms)
            continue;
        if (oldest < 0 || e.answered_ms < entries[oldest].answered_ms)
            oldest = i;
    }
    return oldest;
}

bool entries_frozen() { return exit_requested.load() != 0; }

namespace {

bool take_box_opened;  // a failed take of this run has opened its error box

// A take whose socket cannot be made: any newcomer's datagram can cause one, so a box opens
// once a run (a line once a second) and the others are counted; it holds no relaying.
void show_take_error(const error_context& context, const ipv4_address* where)
{
    if (window_box_is_a_line()) {
        if (!diag_line_allowed(take_failed_lines, clock_seconds()))
            return;
    } else if (take_box_opened) {
        diag_leave_out(take_failed_lines);
        return;
    }
    take_box_opened = true;
    post_socket_error(context, where);
}

// The entry, its socket bound and watched, is player's from now.
void begin_entry(int index, const ipv4_address* player, entry_state state)
{
    internal_entry& e = entries[index];
    // Its number may be that of a socket which this pass's wait found ready
    // and which has been closed since; this socket was not in that wait.
    e.ready = false;
    e.state = state;
    e.client_addr = *player;
    e.last_time = clock_seconds();
    e.answered_ms = clock_ms();
    start_figures(entry_figures[index], e.last_time);
}

// A caller's entry is free again, without a line: its port rests for the caller.
void free_caller(int index)
{
    rest_port(&entries[index].client_addr, &entries[index].local_addr, false, false);
    free_entry(index);
}

// The caller of entry index, which the game server left alone longest, makes
// room for a newcomer: its socket, never stored, is closed.
int take_over_caller()
{
    int index = find_caller_to_take_over();
    if (index < 0)
        return -1;
    free_caller(index);
    add_to_figure(callers.taken_over, 1);
    return index;
}

// A new sender's datagram is dropped for want of an entry.
void refuse_newcomer()
{
    add_to_figure(callers.refused, 1);
    diag_write_limited(no_entries_lines, no_entries_left_text);
}

}  // namespace

void clear_take_errors() { take_box_opened = false; }

int take_entry(const ipv4_address* player)
{
    if (entries_frozen())
        return -1;
    int index = find_free_entry();
    if (index < 0)
        index = take_over_caller();
    if (index < 0) {
        refuse_newcomer();
        return -1;
    }
    internal_entry& e = entries[index];
    e.sock = init_internal_socket(index, player);
    if (e.sock == no_socket)
        return -1;
    if (net_watch(e.sock, entry_tag(index)) < 0) {
        show_take_error(select_context, &e.local_addr);
        (void)net_close(e.sock);
        e.sock = no_socket;
        return -1;
    }
    // A caller back on its own resting port: that rest has served. A player's
    // rest ends only when the entry is a player's again.
    port_rest* rest = find_rest(player);
    if (rest != nullptr && !rest->players && rest->port == net_ntohs(e.local_addr.port))
        end_rest(rest);
    begin_entry(index, player, entry_state::caller);
    add_to_figure(callers.taken, 1);
    add_to_figure(callers.now, 1);
    return index;
}

void confirm_player(int index)
{
    if (entries_frozen())
        return;
    internal_entry& e = entries[index];
    e.state = entry_state::player;
    add_to_figure(callers.now, -1);
    add_to_figure(callers.confirmed, 1);
    add_to_figure(figures.players, 1);
    // Back on its own resting port, the player is no new take; its line goes
    // where its gone line went.
    port_rest* rest = find_rest(&e.client_addr);
    bool back = rest != nullptr && rest->players && rest->port == net_ntohs(e.local_addr.port);
    bool written = !back || !rest->line_left_out;
    if (back)
        end_rest(rest);
    add_to_figure(figures.players_back, back ? 1 : 0);
    if (!written)
        diag_leave_out(player_failed_lines);
    show_player_taken(index, &e.client_addr, &e.local_addr, entry_figures[index],
                      back ? player_back_prefix : player_taken_prefix, written);
    store_entry_socket(index, &e.client_addr, e.sock);
}

int adopt_entry(int index, const ipv4_address* player, net_socket s, const ipv4_address* local)
{
    internal_entry& e = entries[index];
    if (net_watch(s, entry_tag(index)) < 0) {
        show_socket_error(select_context, local);
        return -1;
    }
    e.sock = s;
    e.local_addr = *local;
    add_to_figure(figures.players_kept, 1);
    begin_entry(index, player, entry_state::player);
    add_to_figure(figures.players, 1);
    show_player_taken(index, &e.client_addr, &e.local_addr, entry_figures[index], player_kept_prefix, true);
    return 0;
}

void close_entry_socket(int index)
{
    if (entries[index].state == entry_state::player)
        unstore_entry_socket(index, &entries[index].client_addr);
    (void)net_close(entries[index].sock);
}

void free_entry(int index)
{
    internal_entry& e = entries[index];
    if (e.sock != no_socket)
        close_entry_socket(index);
    if (e.state == entry_state::caller)
        add_to_figure(callers.now, -1);
    if (e.state == entry_state::player)
        add_to_figure(figures.players, -1);
    std::memset(&e, 0, sizeof e);
    e.sock = no_socket;
}

namespace {

// The gone line is formed while the entry holds the player and shown once it is free.
void free_player(int index, const char* why, bool written)
{
    char line[player_line_size];
    const internal_entry& e = entries[index];
    if (written)
        form_player_gone(&e.client_addr, &e.local_addr, entry_figures[index], why, line);
    rest_port(&e.client_addr, &e.local_addr, !written, true);
    free_entry(index);
    window_player_gone(main_window, index, written ? line : nullptr);
}

}  // namespace

void free_silent_player(int index, std::int32_t silent_seconds)
{
    if (entries_frozen())
        return;
    add_to_figure(figures.entries_silent, 1);
    if (entries[index].state == entry_state::caller) {
        free_caller(index);
        return;
    }
    char why[32];
    std::snprintf(why, sizeof why, player_silent_format, static_cast<int>(silent_seconds));
    free_player(index, why, true);
}

// A send or receive that keeps failing would free and take an entry per datagram.
bool free_failed_player(int index, const char* failure)
{
    if (entries_frozen())
        return false;
    add_to_figure(figures.entries_failed, 1);
    if (entries[index].state == entry_state::caller)
        free_caller(index);
    else
        free_player(index, failure, diag_line_allowed(player_failed_lines, clock_seconds()));
    return true;
}

void rest_players()
{
    for (int i = 0; i < entry_count; i++) {
        bool player = entries[i].state == entry_state::player;
        if (entries[i].state == entry_state::free)
            continue;
        rest_port(&entries[i].client_addr, &entries[i].local_addr, false, player);
        if (player)
            window_player_gone(main_window, i, nullptr);
    }
}

namespace {

// The first port from port on that would take nobody's datagrams or session; port 0 stays,
// as there the host picks.
std::uint16_t skip_taken_ports(std::uint16_t port, const ipv4_address* player)
{
    while (port != 0 && (port == net_ntohs(server_addr.port) || port == net_ntohs(external_addr.port) ||
                         rests_for_another(port, player)))
        port = static_cast<std::uint16_t>(port + 1);
    return port;
}

}  // namespace

net_socket init_internal_socket(int index, const ipv4_address* player)
{
    ipv4_address local{};
    local.family = net_af_inet;
    local.addr = server_addr.addr;
    const port_rest* rest = find_rest(player);
    std::uint16_t port = rest != nullptr ? rest->port : static_cast<std::uint16_t>(first_internal_port + index);
    port = skip_taken_ports(port, player);
    local.port = net_htons(port);
    net_socket s = net_udp_socket();
    if (s == no_socket) {
        show_take_error(socket_context, &local);
        return no_socket;
    }
    // The search has no limit of its own: past 65535 it reaches port 0, on which
    // the host picks a free port, and that bind cannot be "in use".
    while (net_bind(s, &local) < 0) {
        if (net_last_error() != net_addr_in_use_error()) {
            show_take_error(bind_context, &local);
            (void)net_close(s);
            return no_socket;
        }
        port = skip_taken_ports(static_cast<std::uint16_t>(port + 1), player);
        local.port = net_htons(port);
    }
    entries[index].local_addr = local;
    return s;
}

// The address compare stops most senders at once, and no entry is bound at the game
// server's port, so its replies (most of the traffic) need no scan of the entries.
bool is_own_address(const ipv4_address* addr)
{
    if (addr->addr != external_addr.addr && addr->addr != server_addr.addr)
        return false;
    if (same_address(addr, &external_addr))
        return true;
    if (same_address(addr, &server_addr))
        return false;
    for (const internal_entry& e : entries)
        if (e.state != entry_state::free && same_address(addr, &e.local_addr))
            return true;
    return false;
}

void expire_entries()
{
    std::int32_t now = clock_seconds();
    std::int32_t previous = active_clients;
    active_clients = 0;
    for (int i = 0; i < entry_count; i++) {
        if (entries[i].state == entry_state::free)
            continue;
        active_clients++;
        std::int32_t idle = seconds_between(now, entries[i].last_time);
        if (idle > idle_seconds)
            free_silent_player(i, idle);
    }
    if (active_clients != previous)
        window_set_number(main_window, IDC_ACTIVE_CLIENTS, static_cast<unsigned>(active_clients));
}
