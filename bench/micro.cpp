// The fixed costs of one pass of the relay loop: the sweep over 64 entries, the
// sender lookup over 64 entries (no socket opened), and the wait itself on 65
// real sockets of 127.0.0.204.
//
// The clock is held, so that no entry idles out and the sweep never writes the count.
#include "common/entry_count.h"
#include "common/player_figures.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/window.h"
#include "relay/entries.h"
#include "relay/external_socket.h"
#include "relay/loop.h"

#include <benchmark/benchmark.h>

namespace {

void silent_text(window_handle, int, const char*) {}
void silent_number(window_handle, int, unsigned) {}
void silent_enable(window_handle, int, bool) {}
void silent_box(window_handle, const char*, const char*, unsigned) {}
int silent_run(dialog_procedure) { return 0; }
void silent_end(window_handle, int) {}
void silent_player_taken(window_handle, int, const char*, const player_figures*) {}
void silent_player_gone(window_handle, int, const char*) {}
const window_backend silent_front_end = {silent_text,        silent_number, silent_enable, silent_box,
                                         silent_box,         silent_run,    silent_end,    silent_player_taken,
                                         silent_player_gone, nullptr,       nullptr,       nullptr};

ipv4_address player(int i)
{
    ipv4_address a{};
    a.family = net_af_inet;
    a.addr = 0x0A00007F + (static_cast<std::uint32_t>(i) << 24);  // 127.0.0.10 + i, network order
    a.port = net_htons(static_cast<std::uint16_t>(40000 + i));
    return a;
}

// All 64 entries in use, with made-up socket numbers and players; no socket is opened.
void fill_entries()
{
    window_front_end = &silent_front_end;
    clock_hold(1000);
    external_socket = 3;
    for (int i = 0; i < entry_count; i++) {
        entries[i] = internal_entry{};
        entries[i].sock = 4 + i;
        entries[i].state = entry_state::player;
        entries[i].last_time = 1000;
        entries[i].client_addr = player(i);
    }
    active_clients = 0;
    expire_entries();  // the count goes to 64 once, here
}

void sweep(benchmark::State& state)
{
    fill_entries();
    for (auto _ : state) {
        expire_entries();
        benchmark::DoNotOptimize(active_clients);
    }
}
BENCHMARK(sweep);

// The player of the last entry: every lookup compares all 64 rows.
void lookup_last(benchmark::State& state)
{
    fill_entries();
    ipv4_address who = player(entry_count - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(&who);
        benchmark::DoNotOptimize(find_entry(&who));
    }
}
BENCHMARK(lookup_last);

// A new player, the lookup of the first datagram: no row matches.
void lookup_miss(benchmark::State& state)
{
    fill_entries();
    ipv4_address who = player(200);
    for (auto _ : state) {
        benchmark::DoNotOptimize(&who);
        benchmark::DoNotOptimize(find_entry(&who));
    }
}
BENCHMARK(lookup_miss);

// The wait of a pass on the external socket and 64 entries, watched once as the
// relay watches them, with no time-out: none ready, or one that stays ready
// (its datagram is never read).
void wait_on_65(benchmark::State& state, bool one_ready)
{
    net_socket socks[net_watch_max];
    ipv4_address local{};
    local.family = net_af_inet;
    local.addr = net_inet_addr("127.0.0.204");
    for (int i = 0; i < net_watch_max; i++) {
        socks[i] = net_udp_socket();
        local.port = net_htons(static_cast<std::uint16_t>(27300 + i));
        if (socks[i] == no_socket || net_bind(socks[i], &local) < 0 || net_watch(socks[i], i) < 0) {
            state.SkipWithError("no socket on 127.0.0.204");
            return;
        }
    }
    if (one_ready) {
        char byte = 0;
        (void)net_sendto(socks[0], &byte, 1, &local);  // local: the last socket's address
        (void)net_wait_readable(socks[net_watch_max - 1], 1000);
    }
    int tags[net_watch_max];
    for (auto _ : state)
        benchmark::DoNotOptimize(net_wait(tags, net_watch_max, 0));
    for (net_socket s : socks)
        (void)net_close(s);
}
BENCHMARK_CAPTURE(wait_on_65, quiet, false);
BENCHMARK_CAPTURE(wait_on_65, one_ready, true);

}  // namespace

BENCHMARK_MAIN();
