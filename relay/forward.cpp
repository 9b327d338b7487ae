// Forwarding: players to the game server through their entries' sockets, and
// the game server's replies back through the external socket.
//
// The rules each datagram meets, in this order; the first that holds decides.
//
//   from the external socket (route_inbound)
//     sender is one of the relay's own sockets    dropped
//     empty, or longer than 16384 bytes           dropped
//     sender is the game server                   the watch's answer (watch.cpp)
//     sender holds an entry                       to the game server, from the entry's socket
//     sender is new, an entry is free             a new entry, a caller's, then as above
//     sender is new, a caller's entry was left    that entry taken over by the sender,
//       alone by the game server for 1 s or more    then as above
//     sender is new, no entry can be had          dropped, "no internal entries left"
//   on an entry's internal socket (accept_reply)
//     the receive failed                          the entry is freed, "receive failed";
//                                                 a refused earlier send is no failure
//     empty, or longer than 16384 bytes           dropped
//     sender is one of the relay's own sockets    dropped
//     sender is not the game server               dropped, "received packet not from server"
//     from the game server                        to the entry's player, from the external socket;
//                                                 an in-game one makes a caller's entry a
//                                                 player's ("Player: ")
//
// A failed send to the game server frees the entry ("send failed"); the player's later
// datagrams of the batch meet the rules again. I send each entry's datagrams in one call
// and a pass's replies in one, from fixed storage (1 MiB each way): no heap, no copy.
#include "relay/forward.h"

#include "platform/clock.h"
#include "platform/net.h"
#include "relay/addresses.h"
#include "relay/entries.h"
#include "relay/external_socket.h"
#include "relay/figures.h"
#include "relay/limited_lines.h"
#include "relay/players.h"
#include "relay/watch.h"

#include <algorithm>

namespace {

// A batch's datagrams and the storage they point at.
struct batch {
    char bytes[batch_size][datagram_size];
    net_datagram d[batch_size];
};

batch inbound;                       // from the external socket, one handler call at a time
int route[batch_size];               // the entry each inbound datagram goes through, -1 none
int routed_from;                     // the first inbound datagram not yet sent
net_datagram to_server[batch_size];  // one entry's datagrams, pointing into inbound

batch replies;    // the game server's datagrams of this pass, to go out to players
int reply_count;  // how many of replies.d wait for send_replies

// Counts n datagrams of d as relayed, and their bytes: once a batch.
void count_relayed(figure& datagrams, figure& bytes, const net_datagram* d, int n)
{
    std::uint64_t sum = 0;
    for (int i = 0; i < n; i++)
        sum += static_cast<std::uint64_t>(d[i].len);
    add_to_figure(datagrams, n);
    add_to_figure(bytes, static_cast<std::int64_t>(sum));
}

// An empty datagram or one longer than 16384 bytes: dropped.
bool drop_unfit(const net_datagram& d)
{
    if (!d.too_long && d.len != 0)
        return false;
    add_to_figure(figures.dropped[d.too_long ? drop_too_long : drop_empty], 1);
    return true;
}

void point_at_storage(batch* b)
{
    for (int i = 0; i < batch_size; i++)
        b->d[i].data = b->bytes[i];
}

constexpr int route_again = -2;  // route: the datagram's entry was freed; apply the rules again
int group_at[batch_size];        // where each datagram of to_server stands in inbound

void route_player(int k);

// Sends datagram k's entry's datagrams up to end in one batch: the position of the first
// to route again after a failed send (which frees the entry), or end.
int send_entry_of(int k, int end)
{
    int index = route[k];
    int count = 0;
    for (int j = k; j < end; j++) {
        if (route[j] != index)
            continue;
        to_server[count] = inbound.d[j];
        to_server[count].peer = server_addr;
        group_at[count] = j;
        count++;
        route[j] = -1;
    }
    int sent = net_send_batch(entries[index].sock, to_server, count);
    count_datagrams(entry_figures[index].in, sent);
    count_relayed(figures.to_server, figures.bytes_to_server, to_server, sent);
    if (sent == count)
        return end;
    add_to_figure(figures.dropped[drop_send_failed], 1);
    // Once Exit is asked the entry stays: the rest of its datagrams just go on.
    if (!free_failed_player(index, send_failed_text))
        return end;
    for (int i = sent + 1; i < count; i++)
        route[group_at[i]] = route_again;
    return sent + 1 < count ? group_at[sent + 1] : end;
}

// Sends the routed datagrams up to end, each entry's in one batch, before anything can
// change the table. I group by a scan per entry: 2,080 compares at most beat 64 system
// calls. Each round after a failed send consumes a datagram, so there are 64 at most.
void send_routed(int end)
{
    while (routed_from < end) {
        int again = end;
        int first = routed_from;
        routed_from = end;
        for (int k = first; k < end; k++)
            if (route[k] >= 0)
                again = std::min(again, send_entry_of(k, end));
        routed_from = again;
        for (int k = again; k < end; k++) {
            if (route[k] != route_again)
                continue;
            route[k] = -1;
            route_player(k);
        }
    }
}

// The rules for a player's datagram k: through its entry, or a new one.
void route_player(int k)
{
    int index = find_entry(&inbound.d[k].peer);
    if (index < 0) {
        send_routed(k);
        index = take_entry(&inbound.d[k].peer);
        if (index < 0) {
            add_to_figure(figures.dropped[drop_no_entry], 1);
            return;
        }
    }
    route[k] = index;
}

// The rules for the external socket's datagram k.
void route_inbound(int k)
{
    const net_datagram& d = inbound.d[k];
    route[k] = -1;
    if (is_own_address(&d.peer)) {
        add_to_figure(figures.dropped[drop_own_socket], 1);
        return;  // the relay's own datagram: relayed, it would come round again
    }
    if (drop_unfit(d))
        return;
    if (same_address(&d.peer, &server_addr)) {
        send_routed(k);
        handle_server_answer();
        return;
    }
    route_player(k);
}

// The rules for a reply just received into replies.d[at] on an entry's socket:
// true when it is to go to the entry's player.
bool accept_reply(int index, int at)
{
    net_datagram& d = replies.d[at];
    if (drop_unfit(d))
        return false;
    // The relay's own socket on the game server's address is never the game
    // server: dropped without a line, as the relay's own sockets cause no line.
    if (is_own_address(&d.peer)) {
        add_to_figure(figures.dropped[drop_own_socket], 1);
        return false;
    }
    if (!same_address(&d.peer, &server_addr)) {
        add_to_figure(figures.dropped[drop_not_from_server], 1);
        diag_write_limited(not_from_server_lines, not_from_server_text);
        return false;
    }
    d.peer = entries[index].client_addr;
    return true;
}

}  // namespace

void handle_external_to_internal()
{
    if (inbound.d[0].data == nullptr)
        point_at_storage(&inbound);
    // A failed receive here is ignored, as is one that finds nothing.
    int n = net_recv_batch(external_socket, inbound.d, batch_size, datagram_size);
    routed_from = 0;
    for (int k = 0; k < n; k++)
        route_inbound(k);
    send_routed(n < 0 ? 0 : n);
}

void handle_internal_to_external(int index)
{
    if (replies.d[0].data == nullptr)
        point_at_storage(&replies);
    // Up to a batch from this socket in this pass; when the replies gathered
    // leave no room for that, they are sent first.
    int taken = 0;
    while (taken < batch_size) {
        if (reply_count == batch_size)
            send_replies();
        int first = reply_count;
        int want = std::min(batch_size - first, batch_size - taken);
        int n = net_recv_batch(entries[index].sock, &replies.d[first], want, datagram_size);
        if (n < 0) {
            // Windows tells so of a datagram to a game server that was down
            // (restarting, say): the socket and the player's session are sound.
            if (net_last_error() != net_send_refused_error()) {
                add_to_figure(figures.dropped[drop_receive_failed], 1);
                free_failed_player(index, receive_failed_text);
            }
            return;
        }
        int relayed = 0;
        // A player's entry pays nothing per datagram here; a caller's one test
        // each, until one is in-game (after Exit the entry stays a caller's).
        bool caller = entries[index].state == entry_state::caller;
        for (int k = first; k < first + n; k++) {
            if (!accept_reply(index, k))
                continue;
            if (caller && is_in_game(replies.d[k].data, replies.d[k].len)) {
                confirm_player(index);
                caller = entries[index].state == entry_state::caller;
            }
            // Kept replies move down over dropped ones; the storage moves with them.
            net_datagram kept = replies.d[k];
            replies.d[k] = replies.d[reply_count];
            replies.d[reply_count] = kept;
            reply_count++;
            relayed++;
        }
        if (relayed > 0) {
            entries[index].last_time = clock_seconds();
            entries[index].answered_ms = clock_ms();
            note_server_heard(entries[index].last_time);
            count_datagrams(entry_figures[index].out, relayed);
        }
        taken += n;
        // Where a batch is one datagram, a second receive could find the
        // socket empty and wait: the rest waits for the next pass.
        if (n < want || !net_recv_gives_many())
            return;
    }
}

void send_replies()
{
    // A failed send to a player is ignored: the rest of the batch still goes.
    int sent = 0;
    while (sent < reply_count) {
        int n = net_send_batch(external_socket, &replies.d[sent], reply_count - sent);
        count_relayed(figures.to_players, figures.bytes_to_players, &replies.d[sent], n);
        if (n < reply_count - sent)
            add_to_figure(figures.dropped[drop_send_failed], 1);
        sent += n + 1;
    }
    reply_count = 0;
}
