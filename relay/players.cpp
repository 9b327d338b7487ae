// The player lines: "<player address:port> via <internal address:port>" of an
// entry, formed from its client_addr and local_addr before the entry is freed.
#include "relay/players.h"

#include "app/dialog.h"
#include "relay/entries.h"

#include <cstdio>

namespace {

constexpr int address_text_size = 24;  // "255.255.255.255:65535"
constexpr int player_line_size = 96;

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

pair_text pair_of(int index)
{
    pair_text t;
    address_text(&entries[index].client_addr, t.player);
    address_text(&entries[index].local_addr, t.internal);
    return t;
}

}  // namespace

void show_player_taken(int index)
{
    pair_text t = pair_of(index);
    char line[player_line_size];
    std::snprintf(line, sizeof line, player_taken_format, t.player, t.internal);
    window_player_taken(main_window, index, line, nullptr);
}

void free_silent_player(int index, std::int32_t silent_seconds)
{
    pair_text t = pair_of(index);
    char line[player_line_size];
    std::snprintf(line, sizeof line, player_silent_format, t.player, t.internal, static_cast<int>(silent_seconds));
    free_entry(index);
    window_player_gone(main_window, index, line);
}

void free_failed_player(int index, const char* failure)
{
    pair_text t = pair_of(index);
    char line[player_line_size];
    std::snprintf(line, sizeof line, player_failed_format, t.player, t.internal, failure);
    free_entry(index);
    window_player_gone(main_window, index, line);
}

void forget_players()
{
    for (int i = 0; i < entry_count; i++)
        if (entries[i].active > 0)
            window_player_gone(main_window, i, nullptr);
}
