// The player lines: "<player address:port> via <internal address:port>" of an
// entry, formed from its player's and its internal address before the entry is
// freed, and the entry's figures. The entries (entries.cpp) call these; nothing
// here reaches back into the table.
#include "relay/players.h"

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/window.h"
#include "relay/main_window.h"

#include <cstdio>

namespace {

struct pair_text {
    char player[address_text_size];
    char internal[address_text_size];
};

pair_text pair_of(const ipv4_address* player, const ipv4_address* internal)
{
    pair_text t;
    net_address_text(player, t.player);
    net_address_text(internal, t.internal);
    return t;
}

}  // namespace

void form_player_gone(const ipv4_address* player, const ipv4_address* internal, const player_figures& f,
                      const char* why, char (&line)[player_line_size])
{
    pair_text t = pair_of(player, internal);
    char figures[player_figures_size];
    std::int32_t age = seconds_between(clock_seconds(), f.taken_time.load(std::memory_order_relaxed));
    form_player_figures(&f, age, figures, sizeof figures);
    std::snprintf(line, sizeof line, player_gone_format, t.player, t.internal, why, figures);
}

void start_figures(player_figures& f, std::int32_t taken_time)
{
    f.taken_time.store(taken_time, std::memory_order_relaxed);
    f.in.store(0, std::memory_order_relaxed);
    f.out.store(0, std::memory_order_relaxed);
}

void show_player_taken(int index, const ipv4_address* player, const ipv4_address* internal, const player_figures& f,
                       const char* prefix, bool written)
{
    pair_text t = pair_of(player, internal);
    char line[player_line_size];
    std::snprintf(line, sizeof line, player_pair_format, prefix, t.player, t.internal);
    if (written)
        window_player_taken(main_window, index, line, &f);
    else
        window_player_listed(main_window, index, line, &f);
}
