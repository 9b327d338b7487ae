// The master info page: fetched over HTTP, judged by the marker comment in it.
//
// The request, to port 80 of the location's host, path and host exactly as the
// location has them:
//
//   GET <path> HTTP/1.1\r\n
//   Host: <host>\r\n
//   \r\n
//
// Of the response only the marker comment is read; status line and headers are
// not interpreted, but count towards the 640 bytes within which it must lie:
//
//   <!--s=<serial> master=<a.b.c.d>[:<port>]; web1=<host/path>; web2=<host/path or nothing>; end-->
//
//   <!--s=   the first one in the text; the serial follows at once, read as a
//            32-bit unsigned decimal (blanks and a sign allowed)
//   master=  the first one after the marker; its value ends at the first ";".
//            A ":" before that ";" gives the port, else the port is 30483
//   web1=    the first one after the marker; the value up to the first ";"
//   web2=    the same; web2's may be empty, or blanks only, which is empty
//   end-->   anywhere; only lets the receiving stop before 640 bytes
//
// The keys stand in any order. A master of 255.255.255.255 (or a host name), or a web
// value that overflows, lacks its ";" or holds a blank or control character, counts as
// missing: it would carry its serial past sound pages, or cut or smuggle a line.
#include "master/info_page.h"

#include "common/text.h"
#include "master/master_file.h"
#include "platform/clock.h"
#include "platform/diag.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char marker_key[] = "<!--s=";
constexpr const char master_key[] = "master=";
constexpr const char web1_key[] = "web1=";
constexpr const char web2_key[] = "web2=";
constexpr const char end_key[] = "end-->";

constexpr int request_size = 512;
constexpr int no_location = -2;  // the location has no "/": nothing to fetch

// A decimal number as a 32-bit strtoul reads it: a value past 32 bits is all
// ones; a minus sign negates modulo 2^32, so "-1" is the largest serial of all.
std::uint32_t read_unsigned(const char* p)
{
    std::uint32_t v;
    (void)read_decimal(p, decimal_overflow::saturate, &v);
    return v;
}

// The port behind the ":", as atoi reads it; its low 16 bits.
std::uint16_t read_port(const char* p) { return static_cast<std::uint16_t>(read_unsigned(p)); }

// The value behind the first key after the marker, up to ";"; blanks alone are an empty
// web2, as "web2= ;" is how a page says it has none.
bool read_location(const char* marker, const char* key, bool may_be_empty, char* field)
{
    const char* at = std::strstr(marker, key);
    if (!at)
        return false;
    const char* value = at + std::strlen(key);
    const char* end = std::strchr(value, ';');
    if (!end)
        return false;
    std::string_view v(value, static_cast<std::size_t>(end - value));
    if (may_be_empty && v.size() < location_size && v.find_first_not_of(' ') == std::string_view::npos)
        v.remove_suffix(v.size());
    if (!location_fits(v))
        return false;
    std::memcpy(field, v.data(), v.size());
    field[v.size()] = '\0';
    return true;
}

bool read_master_item(const char* marker, master_record* page)
{
    const char* at = std::strstr(marker, master_key);
    if (!at)
        return false;
    const char* value = at + std::strlen(master_key);
    const char* end = std::strchr(value, ';');
    if (!end)
        return false;
    const char* colon = std::strchr(value, ':');
    page->master_port = default_master_port;
    if (colon && colon < end) {
        page->master_port = read_port(colon + 1);
        end = colon;
    }
    char dotted[page_size];  // the value can be as long as the page
    std::snprintf(dotted, sizeof dotted, "%.*s", static_cast<int>(end - value), value);
    page->master_addr = net_inet_addr(dotted);
    return master_address_fits(page->master_addr);
}

// Receives until 640 bytes are held, "end-->" is seen, or the server closes or
// fails: 0 with the text in page. -1 when a wait passes without data.
int receive_page(net_socket s, char* page, std::int64_t deadline)
{
    int held = 0;
    page[0] = '\0';
    for (;;) {
        int wait = time_left(deadline, page_wait_ms);
        if (wait == 0 || net_wait_readable(s, wait) <= 0)
            return -1;
        int n = net_recv(s, page + held, page_size - 1 - held);
        if (n <= 0)
            return 0;
        held += n;
        page[held] = '\0';
        if (held >= page_enough || std::strstr(page, end_key))
            return 0;
    }
}

bool send_request(net_socket s, const char* host, const char* path)
{
    char request[request_size];
    int n = std::snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s\r\n\r\n", path, host);
    if (n < 0 || n >= request_size)
        return false;
    // The result is not needed: after a failed send nothing arrives, and the
    // receiving ends in -1.
    (void)net_send(s, request, n);
    return true;
}

int fetch_location(const char* location)
{
    const char* slash = std::strchr(location, '/');
    if (!slash)
        return no_location;
    // Copies: an accepted page replaces the record that location points into.
    char host[location_size];
    char path[location_size];
    std::snprintf(host, sizeof host, "%.*s", static_cast<int>(slash - location), location);
    std::snprintf(path, sizeof path, "%s", slash);
    return fetch_master_page(host, path);
}

void fill_address(ipv4_address* addr)
{
    std::memset(addr, 0, sizeof *addr);
    addr->family = net_af_inet;
    addr->port = net_htons(master_info.master_port);
    addr->addr = master_info.master_addr;
}

}  // namespace

int parse_master_page(const char* text, master_record* page)
{
    const char* marker = std::strstr(text, marker_key);
    if (!marker)
        return -1;
    page->serial = read_unsigned(marker + std::strlen(marker_key));
    if (!read_master_item(marker, page) || !read_location(marker, web1_key, false, page->web1) ||
        !read_location(marker, web2_key, true, page->web2))
        return -1;
    return 0;
}

int judge_master_page(const char* text)
{
    master_record page{};
    if (parse_master_page(text, &page) < 0)
        return -1;
    if (page.serial < master_info.serial || page.master_addr == 0 || page.master_port == 0 || page.web1[0] == '\0')
        return 0;
    std::uint32_t old_serial = master_info.serial;
    master_info = page;
    write_master_file();
    return page.serial > old_serial ? 2 : 1;
}

int resolve_host(const char* name, std::uint32_t* addr)
{
    std::uint32_t dotted = net_inet_addr(name);
    if (dotted != net_addr_none) {
        *addr = dotted;
        return 0;
    }
    return net_lookup_host(name, addr, page_lookup_ms) < 0 ? -1 : 0;
}

int fetch_master_page(const char* host, const char* path)
{
    std::int64_t deadline = clock_real_ms() + page_fetch_ms;
    ipv4_address server{};
    server.family = net_af_inet;
    server.port = net_htons(info_page_port);
    if (resolve_host(host, &server.addr) < 0)
        return -1;
    net_socket s = net_tcp_socket();
    if (s == no_socket)
        return -1;
    int result = -1;
    char page[page_size];
    int connect_ms = time_left(deadline, page_connect_ms);
    if (connect_ms > 0 && net_connect_timed(s, &server, connect_ms) == 0 && send_request(s, host, path) &&
        receive_page(s, page, deadline) == 0)
        result = judge_master_page(page);
    (void)net_close_stream(s);
    return result;
}

bool master_from_page;

int get_master_address(ipv4_address* addr, bool fetch)
{
    master_from_page = false;
    read_master_file();
    fill_address(addr);
    if (!fetch)
        return 0;
    int result = fetch_location(master_info.web1);
    if (result == -1)
        result = fetch_location(master_info.web2);
    // A location without a path is a failed fetch that says nothing. master.ini
    // stays: a web host outage must not cost the operator's master server.
    if (result == no_location)
        return -1;
    if (result == 2) {
        diag_write(updated_text);
        fill_address(addr);
        master_from_page = true;
        return 1;
    }
    if (result == 1) {
        // The address stays as master.ini gave it; the page carried the same serial.
        diag_write(up_to_date_text);
        return 1;
    }
    diag_write(no_master_info_text);
    return -1;
}
