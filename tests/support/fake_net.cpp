// The in-memory socket layer of fake_net.h, in place of the host's through
// -Wl,--wrap. Each __wrap_ function stands for the engine's call of that name.
#include "tests/support/fake_net.h"

#include "platform/net.h"
#include "relay/addresses.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace {

constexpr int socket_count = 96;
// With 96 slots the handles run from 1000 to 1095; handle minus first_number is the slot.
constexpr net_socket first_number = 1000;  // far from real descriptors
constexpr std::uint16_t first_ephemeral = 40000;

struct datagram {
    ipv4_address from;
    std::string data;
};

// One slot of the socket table. ready and received together record what the current pass has
// allowed and used, which is how __wrap_net_recv_batch tells a receive that a real socket could
// block on.
struct fake_socket {
    bool open = false;
    bool bound = false;
    bool ready = false;     // the pass's wait reported it and no receive has taken that yet
    bool received = false;  // received from since the last wait
    bool watched = false;   // registered for the loop's wait
    int tag = 0;            // what the wait reports it as
    int failure = 0;        // the error its next receive fails with; 0: none
    ipv4_address at{};
    std::deque<datagram> queue;
};

fake_socket sockets[socket_count];
std::vector<fake_net::sent> sent_outside;
std::vector<ipv4_address> held;
std::function<void(int)> step;
bool many = false;
int waits = 0;
int broken = 0;
int sends_before_failure = -1;  // -1: no failure planned
int failing_sends = 0;          // how many fail from then on; -1: all
int refused_sockets = 0;        // sockets still to refuse; -1: all
std::uint16_t next_ephemeral = first_ephemeral;

fake_socket* of(net_socket s)
{
    net_socket i = s - first_number;
    if (i < 0 || i >= socket_count || !sockets[i].open)
        return nullptr;
    return &sockets[i];
}

fake_socket* at(const ipv4_address& addr)
{
    for (fake_socket& f : sockets)
        if (f.open && f.bound && same_address(&f.at, &addr))
            return &f;
    return nullptr;
}

// A send from s: delivered to a fake socket, or kept. False when it fails.
bool send_one(net_socket s, const char* data, int len, const ipv4_address& to)
{
    fake_socket* f = of(s);
    if (f == nullptr) {
        errno = EBADF;
        return false;
    }
    if (same_address(&to, &server_addr) && sends_before_failure >= 0 && sends_before_failure-- == 0) {
        if (failing_sends != 1)
            sends_before_failure = 0;
        if (failing_sends > 0)
            failing_sends--;
        errno = ECONNREFUSED;
        return false;
    }
    std::string bytes(data, static_cast<size_t>(len));
    if (fake_socket* dest = at(to))
        dest->queue.push_back({f->at, bytes});
    else
        sent_outside.push_back({f->at, to, bytes});
    return true;
}

// Fails the test without stopping it: the receive goes on, and the count is there for
// broken_receives.
void broke(net_socket s, const char* why)
{
    broken++;
    ADD_FAILURE() << "receive on socket " << s << ": " << why;
}

}  // namespace

namespace fake_net {

void reset(bool gives_many)
{
    for (fake_socket& f : sockets)
        f = fake_socket{};
    sent_outside.clear();
    held.clear();
    step = nullptr;
    many = gives_many;
    waits = 0;
    broken = 0;
    sends_before_failure = -1;
    failing_sends = 0;
    refused_sockets = 0;
    next_ephemeral = first_ephemeral;
}

// Only queues the datagram: the socket becomes ready at the next wait, not here. False when no
// open socket is bound to that address.
bool arrive(const ipv4_address& from, const ipv4_address& to, const std::string& data)
{
    fake_socket* f = at(to);
    if (f == nullptr)
        return false;
    f->queue.push_back({from, data});
    return true;
}

const std::vector<sent>& outside() { return sent_outside; }

net_socket bound_at(const ipv4_address& addr)
{
    fake_socket* f = at(addr);
    return f == nullptr ? no_socket : first_number + (f - sockets);
}

// Starts a new pass. A planned failure makes a socket ready even with an empty queue. Whether it
// is watched is left to __wrap_net_wait, so a test that calls this directly needs no watch.
void wait_now()
{
    for (fake_socket& f : sockets) {
        f.ready = f.open && (!f.queue.empty() || f.failure != 0);
        f.received = false;
    }
}

// The step is given the number of waits made since reset, 0 at the first.
void on_wait(std::function<void(int)> s) { step = std::move(s); }

void fail_send_to_server_after(int later, int count)
{
    sends_before_failure = later;
    failing_sends = count;
}

// Queued datagrams stay in place behind the error and can be received after it.
bool fail_next_receive(const ipv4_address& addr, int error)
{
    fake_socket* f = at(addr);
    if (f == nullptr)
        return false;
    f->failure = error;
    return true;
}

void refuse_sockets(int count) { refused_sockets = count; }

// Makes binds to this address fail as if another process had it, until the next reset.
void hold(const ipv4_address& addr) { held.push_back(addr); }

int broken_receives() { return broken; }

}  // namespace fake_net

extern "C" {

// Each stand-in is declared as the call it replaces: when that call changes,
// its stand-in no longer compiles, rather than being left out of the wrap.
decltype(net_udp_socket) __wrap_net_udp_socket;
decltype(net_bind) __wrap_net_bind;
decltype(net_close) __wrap_net_close;
decltype(net_set_receive_buffer) __wrap_net_set_receive_buffer;
decltype(net_recv_gives_many) __wrap_net_recv_gives_many;
decltype(net_send_refused_error) __wrap_net_send_refused_error;
decltype(net_sendto) __wrap_net_sendto;
decltype(net_send_batch) __wrap_net_send_batch;
decltype(net_recv_batch) __wrap_net_recv_batch;
decltype(net_watch) __wrap_net_watch;
decltype(net_unwatch) __wrap_net_unwatch;
decltype(net_wait) __wrap_net_wait;

net_socket __wrap_net_udp_socket()
{
    if (refused_sockets != 0) {
        if (refused_sockets > 0)
            refused_sockets--;
        errno = EMFILE;
        return no_socket;
    }
    // The lowest free slot is taken, so the number of a closed socket can soon come back for a new
    // one.
    for (int i = 0; i < socket_count; i++) {
        if (!sockets[i].open) {
            sockets[i] = fake_socket{};
            sockets[i].open = true;
            return first_number + i;
        }
    }
    errno = EMFILE;
    return no_socket;
}

int __wrap_net_bind(net_socket s, const ipv4_address* addr)
{
    fake_socket* f = of(s);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    ipv4_address want = *addr;
    if (want.port == 0)
        want.port = net_htons(next_ephemeral++);
    bool taken = at(want) != nullptr;
    for (const ipv4_address& h : held)
        taken = taken || same_address(&h, &want);
    if (taken) {
        errno = EADDRINUSE;
        return -1;
    }
    f->bound = true;
    f->at = want;
    return 0;
}

int __wrap_net_close(net_socket s)
{
    fake_socket* f = of(s);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    *f = fake_socket{};
    return 0;
}

void __wrap_net_set_receive_buffer(net_socket, int) {}

bool __wrap_net_recv_gives_many() { return many; }

// The same switch that lets a receive give many datagrams also picks the error a refused send is
// known by.
int __wrap_net_send_refused_error() { return many ? ECONNREFUSED : fake_net::winsock_send_refused; }

int __wrap_net_sendto(net_socket s, const void* buf, int len, const ipv4_address* to)
{
    return send_one(s, static_cast<const char*>(buf), len, *to) ? len : -1;
}

int __wrap_net_send_batch(net_socket s, const net_datagram* batch, int count)
{
    // Stops at the first failure: if the third datagram fails the result is 2, and if the first
    // does it is 0, not -1, with errno set.
    for (int i = 0; i < count; i++)
        if (!send_one(s, batch[i].data, batch[i].len, batch[i].peer))
            return i;
    return count;
}

int __wrap_net_recv_batch(net_socket s, net_datagram* batch, int max, int room)
{
    fake_socket* f = of(s);
    if (f == nullptr) {
        broke(s, "not an open socket");
        return -1;
    }
    // The first receive of a pass needs the wait's report. After it, a socket that gives many may
    // be read until it returns 0, while the other kind gets one receive per wait, as a further one
    // could block.
    if (!f->received && !f->ready)
        broke(s, "the pass's wait did not report it readable");
    else if (f->received && !many)
        broke(s, "a second receive in one pass, where a receive may wait");
    else if (f->queue.empty() && f->failure == 0 && !many)
        broke(s, "nothing there, where a receive waits for the next datagram");
    f->received = true;
    f->ready = false;
    if (f->failure != 0) {
        errno = f->failure;
        f->failure = 0;
        return -1;
    }
    int n = 0;
    // Without many, one datagram is given however large max is. One longer than room is cut and
    // its rest lost: 1500 bytes into a room of 1400 give len 1400 and too_long set.
    while (n < max && n < (many ? max : 1) && !f->queue.empty()) {
        const datagram& d = f->queue.front();
        int len = static_cast<int>(d.data.size());
        batch[n].too_long = len > room;
        batch[n].len = len > room ? room : len;
        std::memcpy(batch[n].data, d.data.data(), static_cast<size_t>(batch[n].len));
        batch[n].peer = d.from;
        f->queue.pop_front();
        n++;
    }
    return n;
}

int __wrap_net_watch(net_socket s, int tag)
{
    fake_socket* f = of(s);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    f->watched = true;
    f->tag = tag;
    return 0;
}

void __wrap_net_unwatch(net_socket s)
{
    if (fake_socket* f = of(s))
        f->watched = false;
}

// Never blocks: the timeout is ignored, and 0 comes back when nothing is ready. The step runs
// before readiness is worked out, so what it delivers is reported by this same wait.
int __wrap_net_wait(int* tags, int max, int)
{
    if (step)
        step(waits);
    waits++;
    fake_net::wait_now();
    int ready = 0;
    for (fake_socket& f : sockets) {
        // Sockets that are not watched were not waited on.
        f.ready = f.ready && f.watched && ready < max;
        if (f.ready)
            tags[ready++] = f.tag;
    }
    return ready;
}

}  // extern "C"
