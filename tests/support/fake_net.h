// A socket layer in memory (-Wl,--wrap) for in-process tests of the forwarding and the
// loop: numbers reused as a host reuses them, what is sent kept for the test, Winsock or
// POSIX chosen at reset. A receive a blocking Winsock socket would hang on fails the test.
#pragma once

#include "platform/net.h"

#include <functional>
#include <string>
#include <vector>

namespace fake_net {

struct sent {
    ipv4_address from;  // the sending socket's address
    ipv4_address to;
    std::string data;
};

// Forgets every socket and everything sent; receives give one datagram each
// (Winsock) unless gives_many is set (recvmmsg).
void reset(bool gives_many);
// Puts a datagram from `from` into the queue of the socket bound at `to`;
// false when no socket is bound there.
bool arrive(const ipv4_address& from, const ipv4_address& to, const std::string& data);
// What left towards addresses that no fake socket is bound at, in order.
const std::vector<sent>& outside();
// The socket bound at addr, or no_socket.
net_socket bound_at(const ipv4_address& addr);
// Marks every socket with a datagram waiting as readable, as a wait would,
// for tests that call the handlers without the loop.
void wait_now();
// Called at every wait of the loop, before the readiness is taken, with the
// number of the wait (0 first): the test's traffic arrives "during the wait".
void on_wait(std::function<void(int)> step);
// The next send to the game server's address fails after `later` successful
// ones (0: the very next), and the count - 1 after it too (-1: every one).
void fail_send_to_server_after(int later, int count = 1);
// The next receive on the socket bound at addr fails with the host's error
// number error, as one does after a datagram sent from it was refused; a wait
// reports the socket readable meanwhile. False when no socket is bound there.
bool fail_next_receive(const ipv4_address& addr, int error);
// The next count sockets cannot be made (EMFILE, as when the descriptors have
// run out); -1: none can until the next reset.
void refuse_sockets(int count);
// The host's number for a receive after a refused send: Winsock's WSAECONNRESET
// unless receives give many (POSIX, ECONNREFUSED).
constexpr int winsock_send_refused = 10054;
// Another program holds addr: a bind there is "address in use".
void hold(const ipv4_address& addr);
// How many receives broke the rules above (each has also failed the test).
int broken_receives();

}  // namespace fake_net
