// What the hosts' socket layers share: the text of an address.
#include "platform/net.h"

#include <cstdio>

void net_address_text(const ipv4_address* a, char (&text)[address_text_size])
{
    char dotted[16];
    net_inet_ntoa(a->addr, dotted, sizeof dotted);
    std::snprintf(text, sizeof text, "%s:%u", dotted, static_cast<unsigned>(net_ntohs(a->port)));
}
