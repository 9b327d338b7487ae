// The relay loop's wait: sockets watched under tags, real waits on sockets of
// 127.0.6.1 as sockets are watched, unwatched, closed and made again.
#include "platform/net.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* wait_ip = "127.0.6.1";

class net_wait_test : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_GE(sender, 0); }
    void TearDown() override { fd_close(sender); }

    // A socket made and bound as the relay makes its own, on a port the host picks.
    static net_socket open_socket()
    {
        net_socket s = net_udp_socket();
        ipv4_address local{};
        local.family = net_af_inet;
        local.addr = net_inet_addr(wait_ip);
        EXPECT_EQ(net_bind(s, &local), 0);
        return s;
    }

    static std::uint16_t port_of(net_socket s)
    {
        sockaddr_in sa{};
        socklen_t sl = sizeof sa;
        getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), &sl);
        return ntohs(sa.sin_port);
    }

    // Sends one datagram to s and waits until it is there, so that a wait with
    // no time-out finds it.
    void send_to(net_socket s)
    {
        ASSERT_EQ(udp_send(sender, "x", wait_ip, port_of(s)), 1);
        ASSERT_EQ(net_wait_readable(s, 2000), 1);
    }

    static void receive_one(net_socket s)
    {
        char buf[16];
        net_datagram d{buf, 0, false, {}};
        EXPECT_EQ(net_recv_batch(s, &d, 1, sizeof buf), 1);
        EXPECT_EQ(d.len, 1);
    }

    // One wait that does not sleep: the tags it gave, sorted.
    static std::vector<int> ready_tags(int max = net_watch_max)
    {
        std::vector<int> tags(net_watch_max + 1, -1);
        int n = net_wait(tags.data(), max, 0);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, max);
        EXPECT_EQ(tags[static_cast<size_t>(max)], -1) << "a tag was written past max";
        tags.resize(static_cast<size_t>(std::max(n, 0)));
        std::sort(tags.begin(), tags.end());
        return tags;
    }

    int sender = udp_open(wait_ip, 0);
};

using tags = std::vector<int>;

// Sockets are watched and unwatched from pass to pass. A socket is reported,
// under its tag, exactly when it is watched and holds a datagram; each pass
// reads one datagram from each ready socket, as the relay loop does.
TEST_F(net_wait_test, reports_the_tag_of_each_watched_socket_that_holds_a_datagram)
{
    struct pass {
        std::vector<int> watch;    // sockets (indices) watched before the wait, under 10 + index
        std::vector<int> unwatch;  // and unwatched
        std::vector<int> sends;    // datagrams sent before the wait
    };
    const pass passes[] = {
        {{0, 1, 2}, {}, {1}},
        {{}, {}, {}},                   // nothing left to read
        {{}, {1}, {1, 1, 2}},           // 1 unwatched with two datagrams waiting
        {{3, 4}, {}, {3}},              // 3 and 4 join
        {{1}, {0}, {}},                 // 1 comes back to its datagrams, 0 leaves
        {{}, {}, {}},                   // 1's second one
        {{0, 5}, {}, {0, 5}},           // all six watched
        {{}, {0, 1, 2, 3, 4, 5}, {2}},  // none: a time-out
        {{2, 5}, {}, {}},
    };
    std::vector<net_socket> socks;
    for (int i = 0; i < 6; i++)
        socks.push_back(open_socket());
    std::vector<int> waiting(socks.size(), 0);
    std::vector<bool> watched(socks.size(), false);

    int number = 0;
    for (const pass& p : passes) {
        SCOPED_TRACE("pass " + std::to_string(number++));
        for (int i : p.watch) {
            ASSERT_EQ(net_watch(socks[i], 10 + i), 0);
            watched[i] = true;
        }
        for (int i : p.unwatch) {
            net_unwatch(socks[i]);
            watched[i] = false;
        }
        for (int i : p.sends) {
            send_to(socks[i]);
            waiting[i]++;
        }
        tags expected;
        for (size_t i = 0; i < socks.size(); i++)
            if (watched[i] && waiting[i] > 0)
                expected.push_back(10 + static_cast<int>(i));
        ASSERT_EQ(ready_tags(), expected);
        for (int tag : expected) {
            receive_one(socks[tag - 10]);
            waiting[tag - 10]--;
        }
    }
    for (net_socket s : socks)
        net_close(s);
}

// Watching a watched socket again gives it the new tag; it is reported once.
TEST_F(net_wait_test, a_socket_watched_again_is_reported_under_its_new_tag_only)
{
    net_socket s = open_socket();
    ASSERT_EQ(net_watch(s, 3), 0);
    ASSERT_EQ(net_watch(s, 7), 0);
    send_to(s);
    EXPECT_EQ(ready_tags(), tags{7});
    net_close(s);
}

// The host gives a new socket the lowest free number, so a socket closed with
// a datagram unread comes back as the next one made. Once with a duplicate of
// the closed socket still open, which keeps the old socket (and its datagram)
// alive in the host.
TEST_F(net_wait_test, a_new_socket_under_a_closed_sockets_number_is_reported_under_its_own_tag_only)
{
    for (bool duplicate : {false, true}) {
        SCOPED_TRACE(duplicate ? "duplicate open" : "no duplicate");
        net_socket a = open_socket();
        net_socket b = open_socket();
        ASSERT_EQ(net_watch(a, 1), 0);
        ASSERT_EQ(net_watch(b, 2), 0);
        send_to(a);
        ASSERT_EQ(ready_tags(), tags{1});

        int kept = duplicate ? dup(static_cast<int>(a)) : -1;
        net_socket number = a;
        net_close(a);
        net_socket c = open_socket();
        ASSERT_EQ(c, number);
        ASSERT_EQ(net_watch(c, 3), 0);

        EXPECT_EQ(ready_tags(), tags{}) << "the closed socket's datagram is not the new one's";
        send_to(c);
        EXPECT_EQ(ready_tags(), tags{3});
        receive_one(c);
        EXPECT_EQ(ready_tags(), tags{});
        if (duplicate) {
            // The old socket still holds its datagram, but is watched no more.
            ASSERT_EQ(net_wait_readable(kept, 0), 1);
            EXPECT_EQ(ready_tags(), tags{});
        }

        fd_close(kept);
        net_close(b);
        net_close(c);
    }
}

// A wait ends with 0 when its time is up; with nothing watched at all, too.
// One that is waiting when a datagram comes gives that socket's tag.
TEST_F(net_wait_test, a_wait_times_out_with_0_and_ends_when_a_datagram_comes)
{
    int tag = -1;
    EXPECT_EQ(net_wait(&tag, 1, 1), 0);

    net_socket s = open_socket();
    ASSERT_EQ(net_watch(s, 5), 0);
    EXPECT_EQ(net_wait(&tag, 1, 1), 0);
    EXPECT_EQ(tag, -1);

    std::uint16_t port = port_of(s);
    int from = sender;
    std::thread later([from, port] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        udp_send(from, "x", wait_ip, port);
    });
    // Longer than the test would ever take: the datagram ends it.
    EXPECT_EQ(net_wait(&tag, 1, 30), 1);
    later.join();
    EXPECT_EQ(tag, 5);
    net_close(s);
}

// The external socket and all 64 entries at once; then, with room for fewer
// tags than are ready, each wait gives what fits and the rest come next.
TEST_F(net_wait_test, all_sixty_five_ready_at_once)
{
    std::vector<net_socket> socks;
    for (int i = 0; i < net_watch_max; i++) {
        socks.push_back(open_socket());
        ASSERT_EQ(net_watch(socks.back(), i), 0);
    }
    tags all;
    for (int i = 0; i < net_watch_max; i++)
        all.push_back(i);

    for (net_socket s : socks)
        send_to(s);
    EXPECT_EQ(ready_tags(), all);

    tags seen;
    for (int round = 0; round < net_watch_max && seen.size() < all.size(); round++) {
        tags got = ready_tags(10);
        ASSERT_FALSE(got.empty());
        for (int tag : got) {
            receive_one(socks[static_cast<size_t>(tag)]);
            seen.push_back(tag);
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, all);
    EXPECT_EQ(ready_tags(), tags{});
    for (net_socket s : socks)
        net_close(s);
}

}  // namespace
