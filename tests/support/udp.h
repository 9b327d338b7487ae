// Small UDP and TCP peers on loopback for tests: players and stand-ins.
#pragma once

#include <cstdint>
#include <string>

// An address as tests write it: dotted text and host-order port.
struct peer_address {
    std::string ip;
    std::uint16_t port;
};

// A UDP socket bound to ip:port (port 0: any). -1 on failure.
int udp_open(const std::string& ip, std::uint16_t port);
// Sends a datagram to ip:port: the count sent, or -1.
int udp_send(int fd, const std::string& data, const std::string& ip, std::uint16_t port);
// Receives one datagram within ms: true with its bytes and sender.
bool udp_recv(int fd, std::string* data, peer_address* from, int ms);
// Receives the next datagram within ms that is not the relay's 12-byte game-server query.
bool udp_recv_skipping_query(int fd, std::string* data, peer_address* from, int ms);
void fd_close(int fd);
// Sends data from a player to the relay's external port 27015 on ip and waits
// for it at the game server's socket: the port the game server saw it from (on
// ip, with the bytes unchanged, or the test fails), or -1 when nothing came.
int relay_to_server(int player, int server, const std::string& ip, const std::string& data);

// An HTTP/1.0 GET of path from ip:port, as a monitoring system's scrape asks:
// the whole response (status line, headers, body) once the server closes,
// within ms; "" when nothing came.
std::string http_get(const std::string& ip, std::uint16_t port, const std::string& path, int ms);

// The relay's game-server query: FF FF FF FF "details" 00.
std::string game_server_query();
