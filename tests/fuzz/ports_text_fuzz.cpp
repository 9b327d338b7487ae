// Fuzzes the ports file's text: any content, read as a start reads it, at a
// fixed time after its write. Every row given back must be one the relay may
// trust (on its own address, neither of its two ports, still resting), no two
// may share a player, a port or an entry's index, and the rows formed again
// and read at the same moment must come back the same (an entry's age from
// this write on).
#include "platform/clock.h"
#include "platform/net.h"
#include "relay/ports_text.h"
#include "relay/addresses.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::int32_t now = 5000;
constexpr std::int64_t wall_now = 1798970010;

void fail(const char* what)
{
    std::fprintf(stderr, "ports text fuzz: %s\n", what);
    std::abort();
}

void check(const port_row* rows, int n)
{
    for (int i = 0; i < n; i++) {
        const port_row& r = rows[i];
        std::int32_t age = seconds_between(now, r.since);
        if (r.port == 0 || r.port == net_ntohs(server_addr.port) || r.port == net_ntohs(external_addr.port))
            fail("a row on a port of the relay's own");
        if (age < 0 || age >= ports_trust_seconds || r.index < -1 || r.index >= 64)
            fail("a row that no longer rests, or of no entry");
        for (int j = 0; j < i; j++)
            if (same_address(&r.player, &rows[j].player) || r.port == rows[j].port ||
                (r.index >= 0 && r.index == rows[j].index))
                fail("two rows share a player, a port or an index");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The seeds' relay: 127.0.0.1, the game server on 27016, players on 27015.
    server_addr = {net_af_inet, net_htons(27016), net_inet_addr("127.0.0.1"), {}};
    external_addr = {net_af_inet, net_htons(27015), net_inet_addr("127.0.0.1"), {}};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > ports_text_size)
        return 0;
    port_row rows[ports_row_max];
    int n = read_ports_text(reinterpret_cast<const char*>(data), static_cast<int>(size), now, wall_now, rows);
    if (n < 0 || n > ports_row_max)
        fail("a count out of bounds");
    check(rows, n);
    // Formed now, the rows read back as they are, with the same ages.
    char text[ports_text_size];
    int len = form_ports_text(rows, n, now, wall_now, text, sizeof text);
    if (len < 0)
        fail("the rows read do not fit the text");
    port_row again[ports_row_max];
    if (read_ports_text(text, len, now, wall_now, again) != n)
        fail("the rows formed again do not all read back");
    // An entry rests from the write on: formed now, it is of age 0.
    for (int i = 0; i < n; i++)
        if (!same_address(&again[i].player, &rows[i].player) || again[i].port != rows[i].port ||
            again[i].index != rows[i].index || again[i].since != (rows[i].index >= 0 ? now : rows[i].since))
            fail("a row formed again reads back otherwise");
    return 0;
}
