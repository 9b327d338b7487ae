// The table of resting ports. It is read at takes, confirmations and frees,
// never per datagram, so plain scans of its 64 rows do: a take's port search
// asks about each port it tries, and passes at most 64 resting ones.
#include "relay/rests.h"

#include "platform/clock.h"

namespace {

port_rest rests[rest_count];  // used by the relay thread alone

bool resting(const port_rest& r, std::int32_t now)
{
    return r.port != 0 && seconds_between(now, r.since) < (r.players ? rest_seconds : caller_rest_seconds);
}

// The oldest resting row whose kind is players, or null when none is.
port_rest* oldest_of(bool players, std::int32_t now)
{
    port_rest* oldest = nullptr;
    for (port_rest& r : rests)
        if (resting(r, now) && r.players == players &&
            (oldest == nullptr || seconds_between(now, r.since) > seconds_between(now, oldest->since)))
            oldest = &r;
    return oldest;
}

// Where a rest of port goes: its own row, a free one, the oldest caller's, or (a player's
// only) the oldest player's; null when it is not kept.
port_rest* row_for(std::uint16_t port, bool players, std::int32_t now)
{
    for (port_rest& r : rests)
        if (r.port == port)
            return players || !resting(r, now) || !r.players ? &r : nullptr;
    for (port_rest& r : rests)
        if (!resting(r, now))
            return &r;
    if (port_rest* caller = oldest_of(false, now))
        return caller;
    return players ? oldest_of(true, now) : nullptr;
}

}  // namespace

void rest_port(const ipv4_address* player, const ipv4_address* internal, bool line_left_out, bool players)
{
    std::int32_t now = clock_seconds();
    std::uint16_t port = net_ntohs(internal->port);
    if (port == 0)
        return;
    port_rest* row = row_for(port, players, now);
    if (row == nullptr)
        return;
    row->player = *player;
    row->port = port;
    row->since = now;
    row->line_left_out = line_left_out;
    row->players = players;
}

port_rest* find_rest(const ipv4_address* player)
{
    std::int32_t now = clock_seconds();
    port_rest* newest = nullptr;
    for (port_rest& r : rests) {
        if (!resting(r, now) || !same_address(&r.player, player))
            continue;
        bool better = newest == nullptr || (r.players && !newest->players) ||
                      (r.players == newest->players && seconds_between(r.since, newest->since) > 0);
        if (better)
            newest = &r;
    }
    return newest;
}

bool rests_for_another(std::uint16_t port, const ipv4_address* player)
{
    std::int32_t now = clock_seconds();
    for (const port_rest& r : rests)
        if (r.port == port && resting(r, now) && !same_address(&r.player, player))
            return true;
    return false;
}

void end_rest(port_rest* rest) { *rest = port_rest{}; }

void clear_rests()
{
    for (port_rest& r : rests)
        r = port_rest{};
}
