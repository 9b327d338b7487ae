// The run's sockets in the service manager's store, and the take-back of a
// process that the manager started with them.
//
// The manager keeps what it is given until it is told to drop it, whatever
// this process closes; and it hands back every socket it holds, in an order of
// its own, under the name it was stored with. So each socket is stored once,
// under a name that says what it was for, and removed before it is closed; and
// a socket handed back is judged by its name and by where it is bound, never by
// its place among the others.
#include "relay/store.h"

#include "relay/entries.h"
#include "relay/run.h"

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
    const char* s = *p;
    unsigned v = 0;
    if (*s < '0' || *s > '9')
        return false;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + static_cast<unsigned>(*s - '0');
        if (v > max)
            return false;
    }
    if (*s != stop)
        return false;
    *p = s + 1;
    *value = v;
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

void store_entry_socket(int index)
{
    char name[entry_name_size];
    form_entry_name(index, &entries[index].client_addr, name);
    service_store_socket(entries[index].sock, name);
}

void unstore_entry_socket(int index)
{
    if (exit_requested.load() != 0)
        return;
    char name[entry_name_size];
    form_entry_name(index, &entries[index].client_addr, name);
    service_remove_socket(name);
}

void store_external_socket(net_socket s) { service_store_socket(s, external_name); }

void unstore_external_socket()
{
    if (exit_requested.load() == 0)
        service_remove_socket(external_name);
}

namespace {

stored_socket handed[stored_max];  // what the manager handed over; the first run's set-up alone

// Whether handed[k]'s name is that of no other socket handed over. Two under
// one name are no entry's and no external socket: the manager removes by name,
// so neither could ever be removed alone.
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
           same_address(&bound, &external_addr) == 0;
}

// Makes entry index from h when h is that entry's socket: true when it did.
bool keep_stored_entry(const stored_socket& h, int index)
{
    ipv4_address player;
    if (parse_entry_name(h.name, &player) != index || entries[index].active > 0 || find_entry(&player) >= 0)
        return false;
    ipv4_address bound;
    if (net_udp_bound_address(h.sock, &bound) < 0 || bound.addr != server_addr.addr)
        return false;
    if (bound.port == server_addr.port || bound.port == external_addr.port)
        return false;
    return keep_entry(index, &player, h.sock, &bound) == 0;
}

}  // namespace

net_socket take_back_sockets()
{
    int count = service_take_stored_sockets(handed);
    bool unique[stored_max];
    bool kept[stored_max] = {};
    for (int k = 0; k < count; k++)
        unique[k] = name_is_unique(count, k);
    // The entries in index order, so that their lines come as status lists
    // them. A scan of the handed sockets per entry: some 4,000 compares, once.
    for (int index = 0; index < entry_count; index++)
        for (int k = 0; k < count; k++)
            if (unique[k] && !kept[k] && keep_stored_entry(handed[k], index))
                kept[k] = true;
    net_socket external = no_socket;
    for (int k = 0; k < count; k++) {
        if (kept[k])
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
