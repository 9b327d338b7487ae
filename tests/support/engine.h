// Setting the engine's process-wide state up for in-process tests.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>

// ip:port in the platform's form.
ipv4_address test_address(const std::string& ip, std::uint16_t port);
// Puts the game server on ip:27016 and the external address on ip:27015, with
// their dotted texts, and frees every entry without closing any socket.
void place_relay(const std::string& ip);
// Frees every entry, closing the sockets of those in use.
void free_all_entries();
