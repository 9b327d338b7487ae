// The relay loop. One call of main_loop is a run: set-up, passes, shut-down,
// in that order, on the relay thread.
#include "relay/loop.h"

#include "common/entry_count.h"
#include "common/resource.h"
#include "common/text.h"
#include "platform/net.h"
#include "platform/service.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "relay/addresses.h"
#include "relay/announcement.h"
#include "relay/entries.h"
#include "relay/error_contexts.h"
#include "relay/external_socket.h"
#include "relay/forward.h"
#include "relay/main_window.h"
#include "relay/ports_file.h"
#include "relay/run_life.h"
#include "relay/socket_error.h"
#include "relay/store.h"
#include "relay/take_back.h"
#include "relay/watch.h"

#include <cstdio>

namespace {

void show_address(int id, const ipv4_address* addr)
{
    char text[address_text_size];
    net_address_text(addr, text);
    window_set_text(main_window, id, text);
}

void show_run_texts()
{
    char text[text_size];
    show_address(IDC_EXTERNAL_ADDRESS, &external_addr);
    show_address(IDC_INTERNAL_ADDRESS, &server_addr);
    std::snprintf(text, sizeof text, "Run hl.exe or hlds.exe with \"-port %d\".",
                  static_cast<int>(net_ntohs(server_addr.port)));
    window_set_text(main_window, IDC_STATUS, text);
}

// Marks every socket as none before freeing, so no socket number of an
// ended run is closed a second time.
void reset_entries()
{
    active_clients = 0;
    for (int i = 0; i < entry_count; i++) {
        entries[i].sock = no_socket;
        free_entry(i);
    }
}

// Every socket of the run closes one by one, out of the store first, before the layer goes.
void close_run_sockets()
{
    if (external_socket != no_socket) {
        unstore_external_socket();
        (void)net_close(external_socket);
    }
    for (int i = 0; i < entry_count; i++)
        if (entries[i].state != entry_state::free && entries[i].sock != no_socket)
            close_entry_socket(i);
    net_cleanup();
}

// The stored external socket, set up as init_external_socket would: it, or -1 after a box.
net_socket adopt_external_socket(net_socket s)
{
    net_set_receive_buffer(s, external_receive_buffer);
    if (net_watch(s, external_tag) < 0) {
        show_socket_error(select_context, &external_addr);
        unstore_external_socket();
        (void)net_close(s);
        return no_socket;
    }
    return s;
}

// The first run takes back the stored sockets, so players keep their ports and what queued
// meanwhile is relayed; any other run makes its external socket anew.
net_socket set_up_external_socket()
{
    net_socket taken = take_back_sockets();
    if (taken != no_socket)
        return adopt_external_socket(taken);
    return init_external_socket();
}

// One batch from each ready socket, the external one first. A socket made in this pass has
// no flag, so it is never read as the closed one whose number it got.
void dispatch(const int* tags, int count)
{
    bool external_ready = false;
    for (int k = 0; k < count; k++) {
        if (tags[k] == external_tag)
            external_ready = true;
        else if (tags[k] >= entry_tag(0) && tags[k] < entry_tag(entry_count))
            entries[tags[k] - entry_tag(0)].ready = true;
    }
    if (external_ready)
        handle_external_to_internal();
    for (int i = 0; i < entry_count; i++) {
        if (!entries[i].ready)
            continue;
        entries[i].ready = false;
        if (entries[i].state != entry_state::free)
            handle_internal_to_external(i);
    }
    send_replies();
}

}  // namespace

net_socket init_external_socket()
{
    net_socket s = net_udp_socket();
    if (s == no_socket) {
        show_socket_error(socket_context, &external_addr);
        return no_socket;
    }
    // Every player's datagrams queue here, and a pass takes one of them: room
    // for a burst from 64 players, where the host's default would drop some.
    net_set_receive_buffer(s, external_receive_buffer);
    if (net_bind(s, &external_addr) < 0) {
        show_socket_error(bind_context, &external_addr);
        (void)net_close(s);
        return no_socket;
    }
    if (net_watch(s, external_tag) < 0) {
        show_socket_error(select_context, &external_addr);
        (void)net_close(s);
        return no_socket;
    }
    store_external_socket(s);
    return s;
}

// The external socket and every entry are watched at once.
constexpr int watched_max = entry_tag(entry_count);
static_assert(watched_max <= net_watch_max);

int relay_pass()
{
    expire_entries();
    tell_server_heard();
    if (query_due())
        query_server();
    int tags[watched_max];
    int ready = net_wait(tags, watched_max, wait_seconds);
    if (ready < 0) {
        show_socket_error(select_context);
        return -1;
    }
    if (ready > 0)
        dispatch(tags, ready);
    return 0;
}

int main_loop()
{
    show_run_texts();
    window_show_priority(main_window, thread_raise_priority());
    reset_entries();
    clear_take_errors();
    external_socket = set_up_external_socket();
    if (external_socket == no_socket) {
        // Entries taken back have nothing to relay through: they go.
        rest_players();
        close_run_sockets();
        run_happens(run_event::shut_down);
        return -1;
    }
    window_enable(main_window, IDC_START, false);
    window_enable(main_window, IDC_STOP, true);
    // The stop flag is not cleared here: the press that started this run
    // cleared it, so a Stop given during the set-up ends the first pass.
    announcement_run_begins();
    query_server();

    for (;;) {
        if (relay_pass() < 0)
            break;
        service_alive();
        publish_ports();
        if (stop_requested.load() != 0)
            break;
    }

    announcement_run_ends();
    rest_players();
    // Before the close: the socket layer's release takes every socket of the process with it.
    if (park_requested.load() != 0)
        service_park_store();
    close_run_sockets();
    external_socket = no_socket;
    run_happens(run_event::shut_down);
    window_enable(main_window, IDC_START, true);
    window_enable(main_window, IDC_STOP, false);
    show_server_running("N/A");
    return 0;
}
