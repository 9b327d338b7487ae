// The read set of the relay loop: which sockets to wait on, and which of them
// the wait found readable. The same on every host; only net_select differs.
#include "platform/platform.h"

void net_set_zero(net_read_set* set)
{
    set->count = 0;
    set->next = 0;
}

void net_set_add(net_read_set* set, net_socket s)
{
    if (set->count >= net_read_set_size)
        return;
    set->socks[set->count] = s;
    set->ready[set->count] = false;
    set->count++;
}

bool net_set_has(const net_read_set* set, net_socket s)
{
    // From where the last answer was found, round to it: a socket asked for out
    // of order, or one not in the set, still costs one scan of the set.
    for (int k = 0; k < set->count; k++) {
        int i = set->next + k < set->count ? set->next + k : set->next + k - set->count;
        if (set->socks[i] == s) {
            set->next = i + 1 < set->count ? i + 1 : 0;
            return set->ready[i];
        }
    }
    return false;
}
