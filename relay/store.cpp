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

int parse_entry_name(const char* name, ipv4_address* player)
{
    constexpr const char prefix[] = "entry-";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0)
        return -1;
    const char* p = name + sizeof prefix - 1;
    unsigned index, port;
    ipv4_address a{};
    if (!read_field(&p, '-', entry_count - 1, &index) || !read_dotted_address(&p, '-', &a.addr) ||
        !read_field(&p, '\0', 65535, &port) || port == 0)
        return -1;
    a.family = net_af_inet;
    a.port = net_htons(static_cast<std::uint16_t>(port));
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
