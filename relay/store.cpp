// The run's sockets in and out of the store: the manager keeps what it is given whatever
// this process closes, so each socket is stored once by name and removed before its close.
#include "relay/store.h"

#include "common/entry_count.h"
#include "common/text.h"
#include "platform/net.h"
#include "platform/service.h"
#include "relay/run_life.h"

#include <cstdio>
#include <cstring>

void form_entry_name(int index, const ipv4_address* player, char (&name)[entry_name_size])
{
    char ip[16];
    net_inet_ntoa(player->addr, ip, sizeof ip);
    std::snprintf(name, sizeof name, "entry-%d-%s-%u", index, ip, static_cast<unsigned>(net_ntohs(player->port)));
}

namespace {

// Reads decimal digits at *p, a number of at most max, up to the character
// stop: true, with *p past stop. No sign, blank or empty number is taken.
bool read_field(const char** p, char stop, unsigned max, unsigned* value)
{
    digits_read d = read_digits(*p);
    const char* s = *p + d.count;
    if (d.count == 0 || d.past_32_bits || d.low > max || *s != stop)
        return false;
    *p = s + 1;
    *value = d.low;
    return true;
}

}  // namespace

int parse_entry_name(const char* name, ipv4_address* player)
{
    constexpr const char prefix[] = "entry-";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0)
        return -1;
    const char* p = name + sizeof prefix - 1;
    unsigned index, port;
    unsigned char octets[4];
    if (!read_field(&p, '-', entry_count - 1, &index))
        return -1;
    for (int i = 0; i < 4; i++) {
        unsigned octet;
        if (!read_field(&p, i < 3 ? '.' : '-', 255, &octet))
            return -1;
        octets[i] = static_cast<unsigned char>(octet);
    }
    if (!read_field(&p, '\0', 65535, &port) || port == 0)
        return -1;
    ipv4_address a{};
    a.family = net_af_inet;
    a.port = net_htons(static_cast<std::uint16_t>(port));
    std::memcpy(&a.addr, octets, sizeof octets);
    // Only the name that form_entry_name gives for them: no leading zeros.
    char again[entry_name_size];
    form_entry_name(static_cast<int>(index), &a, again);
    if (std::strcmp(again, name) != 0)
        return -1;
    *player = a;
    return static_cast<int>(index);
}

void store_entry_socket(int index, const ipv4_address* player, net_socket s)
{
    char name[entry_name_size];
    form_entry_name(index, player, name);
    service_store_socket(s, name);
}

void unstore_entry_socket(int index, const ipv4_address* player)
{
    if (exit_requested.load() != 0)
        return;
    char name[entry_name_size];
    form_entry_name(index, player, name);
    service_remove_socket(name);
}

void store_external_socket(net_socket s) { service_store_socket(s, external_name); }

void unstore_external_socket()
{
    if (exit_requested.load() == 0)
        service_remove_socket(external_name);
}
