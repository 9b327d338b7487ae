// The take-back: a process that the service manager started with the sockets
// of the one before makes them its own again at its first run.
//
// The manager hands back every socket it holds, in an order of its own, under
// the name it was stored with. So a socket handed back is judged by its name
// and by where it is bound, never by its place among the others.
#include "relay/take_back.h"

#include "common/entry_count.h"
#include "platform/net.h"
#include "platform/service.h"
#include "relay/addresses.h"
#include "relay/entries.h"
#include "relay/store.h"

#include <cstring>

namespace {

stored_socket handed[stored_max];  // what the manager handed over; the first run's set-up alone

// Whether handed[k]'s name is its own: two under one name could never be removed alone.
bool name_is_unique(int count, int k)
{
    for (int j = 0; j < count; j++)
        if (j != k && std::strcmp(handed[j].name, handed[k].name) == 0)
            return false;
    return true;
}

bool is_stored_external(const stored_socket& h)
{
    ipv4_address bound;
    return std::strcmp(h.name, external_name) == 0 && net_udp_bound_address(h.sock, &bound) == 0 &&
           same_address(&bound, &external_addr);
}

// Makes entry index from h when h is that entry's socket: true when it did.
bool adopt_stored_entry(const stored_socket& h, int index)
{
    ipv4_address player;
    if (parse_entry_name(h.name, &player) != index || entries[index].state != entry_state::free ||
        find_entry(&player) >= 0)
        return false;
    ipv4_address bound;
    if (net_udp_bound_address(h.sock, &bound) < 0 || bound.addr != server_addr.addr)
        return false;
    if (bound.port == server_addr.port || bound.port == external_addr.port)
        return false;
    return adopt_entry(index, &player, h.sock, &bound) == 0;
}

}  // namespace

net_socket take_back_sockets()
{
    int count = service_take_stored_sockets(handed);
    bool unique[stored_max];
    bool adopted[stored_max] = {};
    for (int k = 0; k < count; k++)
        unique[k] = name_is_unique(count, k);
    // The entries in index order, so that their lines come as status lists
    // them. A scan of the handed sockets per entry: some 4,000 compares, once.
    for (int index = 0; index < entry_count; index++)
        for (int k = 0; k < count; k++)
            if (unique[k] && !adopted[k] && adopt_stored_entry(handed[k], index))
                adopted[k] = true;
    net_socket external = no_socket;
    for (int k = 0; k < count; k++) {
        if (adopted[k])
            continue;
        if (unique[k] && external == no_socket && is_stored_external(handed[k])) {
            external = handed[k].sock;
            continue;
        }
        service_remove_socket(handed[k].name);
        (void)net_close(handed[k].sock);
    }
    return external;
}
