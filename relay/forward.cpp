// Forwarding: players to the game server through their entries' sockets, and
// the game server's replies back through the external socket.
//
// Each handler takes one datagram. The buffer lives in the handler's frame and
// the datagram leaves with exactly the length it came with.
#include "relay/entries.h"

#include "app/startup.h"
#include "relay/players.h"
#include "relay/relay.h"
#include "relay/watch.h"

void handle_external_to_internal()
{
    char buf[datagram_size];
    ipv4_address from{};
    int from_len = sizeof from;
    int len = net_recvfrom(external_socket, buf, sizeof buf, &from, &from_len);
    if (len <= 0)
        return;
    if (same_address(&from, &server_addr) == 0) {
        handle_server_answer();
        return;
    }
    int index = find_entry(&from);
    if (index < 0) {
        index = find_free_entry();
        if (index < 0) {
            diag_write(no_entries_left_text);
            return;
        }
        internal_entry& e = entries[index];
        e.sock = init_internal_socket(index);
        if (e.sock == no_socket)
            return;
        e.active = 1;
        e.client_addr = from;
        e.last_time = clock_seconds();
        show_player_taken(index);
    }
    if (net_sendto(entries[index].sock, buf, len, &server_addr) < 0)
        free_failed_player(index, send_failed_text);
}

void handle_internal_to_external(int index)
{
    char buf[datagram_size];
    ipv4_address from{};
    int from_len = sizeof from;
    internal_entry& e = entries[index];
    int len = net_recvfrom(e.sock, buf, sizeof buf, &from, &from_len);
    if (len < 0) {
        free_failed_player(index, receive_failed_text);
        return;
    }
    if (len == 0)
        return;
    if (same_address(&from, &server_addr) != 0) {
        diag_write(not_from_server_text);
        return;
    }
    e.last_time = clock_seconds();
    (void)net_sendto(external_socket, buf, len, &e.client_addr);
}
