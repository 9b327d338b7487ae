#include "tests/support/engine.h"

#include "app/startup.h"
#include "relay/entries.h"

#include <arpa/inet.h>

ipv4_address test_address(const std::string& ip, std::uint16_t port)
{
    ipv4_address a{};
    a.family = net_af_inet;
    a.addr = inet_addr(ip.c_str());
    a.port = net_htons(port);
    return a;
}

void place_relay(const std::string& ip)
{
    server_addr = test_address(ip, 27016);
    external_addr = test_address(ip, 27015);
    net_inet_ntoa(server_addr.addr, internal_ip_text, sizeof internal_ip_text);
    net_inet_ntoa(external_addr.addr, external_ip_text, sizeof external_ip_text);
    active_clients = 0;
    for (internal_entry& e : entries)
        e.sock = no_socket;
    free_all_entries();
}

void free_all_entries()
{
    for (int i = 0; i < entry_count; i++)
        free_entry(i);
}
