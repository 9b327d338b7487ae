// The master server's address, kept current from an info page on the web.
#pragma once

#include "master/master_file.h"
#include "platform/net.h"

#include <cstdint>

// Fills *addr from master.ini or the defaults; with fetch, after trying web1 then web2:
// 1 when a page was taken, else -1 (0 without fetch).
int get_master_address(ipv4_address* addr, bool fetch);
// Whether the last get_master_address filled in an info page's address (a
// page with a newer serial was taken), not master.ini's or the defaults'.
extern bool master_from_page;

// A dotted address or a host name to an IPv4 address, network order: 0, or -1.
int resolve_host(const char* name, std::uint32_t* addr);

// Reads the marker comment of a received page (a NUL-terminated text) into
// *page: 0, or -1 when the marker or an item is missing or unfit; it judges nothing else.
int parse_master_page(const char* text, master_record* page);
// Judges a received page against master_info: 2 taken and newer, 1 taken with
// the same serial (master_info holds the page, master.ini is written), 0 read
// but rejected, -1 unreadable.
int judge_master_page(const char* text);

// Fetches http://host:80 path: 2 taken and newer, 1 taken with the same serial (master.ini
// written either way), 0 rejected, -1 failed.
int fetch_master_page(const char* host, const char* path);

constexpr std::uint16_t info_page_port = 80;
constexpr int page_size = 4096;     // the response as received, with its NUL
constexpr int page_enough = 640;    // the marker comment lies within this many bytes
constexpr int page_wait_ms = 5000;  // each wait for data
constexpr int page_connect_ms = 5000;
constexpr int page_lookup_ms = 5000;
constexpr int page_fetch_ms = 15000;  // the whole fetch, lookup to last byte

constexpr const char updated_text[] = "Updated master server with new information.\r\n";
constexpr const char up_to_date_text[] = "Master server info is up to date.\r\n";
constexpr const char no_master_info_text[] = "Could not retrieve master server information, using defaults.\r\n";
