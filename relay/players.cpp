// The player lines: "<player address:port> via <internal address:port>" of an
// entry, formed from its client_addr and local_addr before the entry is freed,
// and the entry's figures.
#include "relay/players.h"

#include "relay/entries.h"
#include "relay/run.h"

#include <cstdio>

std::array<player_figures, entry_count> entry_figures;

namespace {

constexpr int address_text_size = 24;  // "255.255.255.255:65535"

void address_text(const ipv4_address* a, char* buf)
{
    char ip[16];
    net_inet_ntoa(a->addr, ip, sizeof ip);
    std::snprintf(buf, address_text_size, "%s:%u", ip, static_cast<unsigned>(net_ntohs(a->port)));
}

struct pair_text {
    char player[address_text_size];
    char internal[address_text_size];
};

pair_text pair_of(const internal_entry& e)
{
    pair_text t;
    address_text(&e.client_addr, t.player);
    address_text(&e.local_addr, t.internal);
    return t;
}

}  // namespace

void form_player_gone(int index, const internal_entry& e, const char* why, char (&line)[player_line_size])
{
    pair_text t = pair_of(e);
    const player_figures& f = entry_figures[index];
    // Wrap-safe, as every difference of two clock readings.
    auto stayed = static_cast<std::int32_t>(static_cast<std::uint32_t>(clock_seconds()) -
                                            static_cast<std::uint32_t>(f.taken_time.load(std::memory_order_relaxed)));
    std::snprintf(line, sizeof line, player_gone_format, t.player, t.internal, why, static_cast<int>(stayed),
                  static_cast<unsigned>(f.in.load(std::memory_order_relaxed)),
                  static_cast<unsigned>(f.out.load(std::memory_order_relaxed)));
}

void show_player_taken(int index, const internal_entry& e)
{
    player_figures& f = entry_figures[index];
    f.taken_time.store(e.last_time, std::memory_order_relaxed);
    f.in.store(0, std::memory_order_relaxed);
    f.out.store(0, std::memory_order_relaxed);
    pair_text t = pair_of(e);
    char line[player_line_size];
    std::snprintf(line, sizeof line, player_taken_format, t.player, t.internal);
    window_player_taken(main_window, index, line, &f);
}
