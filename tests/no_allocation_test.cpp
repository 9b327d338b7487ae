// Forwarding takes nothing from the heap: every operator new of this binary is
// counted while the handlers relay datagrams both ways.
#include "front_end/console/terminal.h"
#include "platform/net.h"
#include "platform/window.h"
#include "relay/entries.h"
#include "relay/external_socket.h"
#include "relay/forward.h"
#include "relay/loop.h"
#include "tests/support/engine.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t n)
{
    allocations++;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct no_allocation : engine_test {
    no_allocation() : engine_test("127.0.0.3", 1000) {}
};

TEST_F(no_allocation, handlers_forward_hundreds_of_datagrams_without_the_heap)
{
    // The console's own front-end: a player taking an entry writes its line
    // and keeps its copy without the heap too.
    window_front_end = &console_front_end;
    open_external_socket();
    int server = udp_open(here, 27016);
    int players[4];
    for (int& p : players)
        p = udp_open(here, 0);
    char data[1200];
    char back[1200];
    for (int i = 0; i < 1200; i++)
        data[i] = static_cast<char>(i * 7);

    // Sockets and the test's own bookkeeping are made before counting starts;
    // inside the window only raw sends, waits and the handlers run.
    sockaddr_in ext{};
    ext.sin_family = AF_INET;
    ext.sin_port = htons(27015);
    ext.sin_addr.s_addr = inet_addr(here.c_str());
    long before = allocations.load();
    int relayed = 0;
    for (int round = 0; round < 300; round++) {
        int p = players[round % 4];
        int len = 1 + round * 3;
        sendto(p, data, len, 0, reinterpret_cast<sockaddr*>(&ext), sizeof ext);
        if (net_wait_readable(external_socket, 2000) != 1)
            break;
        handle_external_to_internal();
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        if (recvfrom(server, back, sizeof back, 0, reinterpret_cast<sockaddr*>(&from), &fl) != len)
            break;
        sendto(server, back, len, 0, reinterpret_cast<sockaddr*>(&from), fl);
        int index = round % 4;
        if (net_wait_readable(entries[index].sock, 2000) != 1)
            break;
        handle_internal_to_external(index);
        send_replies();
        if (recv(p, back, sizeof back, 0) != len)
            break;
        relayed++;
    }
    long during = allocations.load() - before;

    EXPECT_EQ(relayed, 300);
    EXPECT_EQ(during, 0);
    fd_close(server);
    for (int p : players)
        fd_close(p);
}

}  // namespace
