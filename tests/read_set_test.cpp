// The relay loop's read set: which socket a wait found ready, whatever the
// order the loop asks in (the ready flags stand in for a wait), and real waits
// on sockets of 127.0.0.220 as the set changes from pass to pass.
#include "platform/platform.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// A set of the given socket numbers, of which those at odd positions are ready.
net_read_set set_of(std::initializer_list<net_socket> socks)
{
    net_read_set set;
    net_set_zero(&set);
    for (net_socket s : socks)
        net_set_add(&set, s);
    for (int i = 0; i < set.count; i++)
        set.ready[i] = i % 2 == 1;
    return set;
}

TEST(read_set, answers_in_any_order_of_questions)
{
    net_read_set set = set_of({10, 11, 12, 13, 14});
    // In order, as the dispatch asks; then backwards, repeated, and from the middle.
    const net_socket orders[][7] = {{10, 11, 12, 13, 14, 10, 11},
                                    {14, 13, 12, 11, 10, 14, 13},
                                    {12, 12, 11, 11, 14, 10, 13}};
    for (const auto& order : orders)
        for (net_socket s : order)
            EXPECT_EQ(net_set_has(&set, s), (s - 10) % 2 == 1) << "socket " << s;
}

TEST(read_set, socket_not_in_the_set_is_not_ready)
{
    net_read_set set = set_of({3, 4, 5});
    EXPECT_TRUE(net_set_has(&set, 4));
    EXPECT_FALSE(net_set_has(&set, 9));  // a socket taken after the wait
    EXPECT_FALSE(net_set_has(&set, 3));
    EXPECT_TRUE(net_set_has(&set, 4));

    net_read_set empty = set_of({});
    EXPECT_FALSE(net_set_has(&empty, 3));
}

TEST(read_set, a_new_pass_starts_afresh)
{
    net_read_set set = set_of({7, 8, 9});
    EXPECT_TRUE(net_set_has(&set, 8));
    // The next pass refills the same set with other sockets.
    net_set_zero(&set);
    net_set_add(&set, 20);
    net_set_add(&set, 8);
    set.ready[0] = true;
    set.ready[1] = false;
    EXPECT_FALSE(net_set_has(&set, 9));
    EXPECT_FALSE(net_set_has(&set, 8));
    EXPECT_TRUE(net_set_has(&set, 20));
}

TEST(read_set, holds_the_external_socket_and_all_64_entries)
{
    net_read_set set;
    net_set_zero(&set);
    for (int s = 100; s < 100 + net_read_set_size + 1; s++)
        net_set_add(&set, s);
    ASSERT_EQ(set.count, net_read_set_size);  // the 66th is ignored
    for (int i = 0; i < set.count; i++)
        set.ready[i] = true;
    for (int s = 100; s < 100 + net_read_set_size; s++)
        EXPECT_TRUE(net_set_has(&set, s)) << "socket " << s;
    EXPECT_FALSE(net_set_has(&set, 100 + net_read_set_size));
}

// ---------------------------------------------------------------------------
// Real waits

constexpr const char* wait_ip = "127.0.0.220";

class read_set_wait : public ::testing::Test {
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
        ipv4_address from{};
        int from_len = sizeof from;
        EXPECT_EQ(net_recvfrom(s, buf, sizeof buf, &from, &from_len), 1);
    }

    // One pass: the set afresh, then a wait that does not sleep.
    static int wait_on(const std::vector<net_socket>& socks, net_read_set* set)
    {
        net_set_zero(set);
        for (net_socket s : socks)
            net_set_add(set, s);
        return net_select(0, set, 0);
    }

    int sender = udp_open(wait_ip, 0);
};

// The host gives a new socket the lowest free number, so a socket closed
// between passes comes back as the next one made. Once with a duplicate of the
// closed socket still open, which keeps the old socket (and its datagram) alive.
TEST_F(read_set_wait, new_socket_under_a_closed_sockets_number_is_its_own)
{
    for (bool duplicate : {false, true}) {
        SCOPED_TRACE(duplicate ? "duplicate open" : "no duplicate");
        net_socket a = open_socket();
        net_socket b = open_socket();
        net_read_set set;
        send_to(a);
        ASSERT_EQ(wait_on({a, b}, &set), 1);
        EXPECT_TRUE(net_set_has(&set, a));
        EXPECT_FALSE(net_set_has(&set, b));

        int kept = duplicate ? dup(static_cast<int>(a)) : -1;
        net_socket number = a;
        net_close(a);  // with its datagram unread
        net_socket c = open_socket();
        ASSERT_EQ(c, number);

        EXPECT_EQ(wait_on({c, b}, &set), 0) << "the closed socket's datagram is not the new one's";
        EXPECT_FALSE(net_set_has(&set, c));
        send_to(c);
        EXPECT_EQ(wait_on({c, b}, &set), 1);
        EXPECT_TRUE(net_set_has(&set, c));
        EXPECT_FALSE(net_set_has(&set, b));
        receive_one(c);
        EXPECT_EQ(wait_on({c, b}, &set), 0);

        fd_close(kept);
        net_close(b);
        net_close(c);
    }
}

// Sockets leave and join the set from pass to pass, in changing order. A socket
// is ready exactly when it is in the set and holds a datagram; each pass reads
// one datagram from each ready socket, as the dispatch does.
TEST_F(read_set_wait, follows_the_set_as_sockets_leave_and_join)
{
    struct pass {
        std::vector<int> members;  // indices into socks, in the order added
        std::vector<int> sends;    // datagrams sent before the wait
    };
    const pass passes[] = {
        {{0, 1, 2}, {1}},
        {{0, 1, 2}, {}},               // the same set, nothing left to read
        {{0, 2}, {1, 1, 2}},           // 1 left with two datagrams waiting
        {{0, 2, 3, 4}, {3}},           // 3 and 4 join
        {{1, 2, 3, 4}, {}},            // 1 comes back to its datagrams, 0 leaves
        {{1}, {}},                     // its second one
        {{5, 4, 3, 2, 1, 0}, {0, 5}},  // all, backwards
        {{}, {2}},                     // none: a time-out
        {{2, 5}, {}},
    };
    std::vector<net_socket> socks;
    for (int i = 0; i < 6; i++)
        socks.push_back(open_socket());
    std::vector<int> waiting(socks.size(), 0);
    net_read_set set;

    int number = 0;
    for (const pass& p : passes) {
        SCOPED_TRACE("pass " + std::to_string(number++));
        for (int i : p.sends) {
            send_to(socks[i]);
            waiting[i]++;
        }
        std::vector<net_socket> members;
        int expected = 0;
        for (int i : p.members) {
            members.push_back(socks[i]);
            expected += waiting[i] > 0;
        }
        EXPECT_EQ(wait_on(members, &set), expected);
        for (int i : p.members) {
            EXPECT_EQ(net_set_has(&set, socks[i]), waiting[i] > 0) << "socket " << i;
            if (waiting[i] > 0) {
                receive_one(socks[i]);
                waiting[i]--;
            }
        }
    }
    for (net_socket s : socks)
        net_close(s);
}

// The external socket and all 64 entries; then one entry given up and its
// number taken by the next player's socket, in the same place of the set.
TEST_F(read_set_wait, waits_on_the_full_set_of_65)
{
    std::vector<net_socket> socks;
    for (int i = 0; i < net_read_set_size; i++)
        socks.push_back(open_socket());
    net_read_set set;

    const int some[] = {0, 32, net_read_set_size - 1};
    for (int i : some)
        send_to(socks[i]);
    EXPECT_EQ(wait_on(socks, &set), 3);
    for (int i = 0; i < net_read_set_size; i++)
        EXPECT_EQ(net_set_has(&set, socks[i]), i == 0 || i == 32 || i == net_read_set_size - 1) << "socket " << i;
    for (int i : some)
        receive_one(socks[i]);

    for (net_socket s : socks)
        send_to(s);
    EXPECT_EQ(wait_on(socks, &set), net_read_set_size);
    for (net_socket s : socks) {
        EXPECT_TRUE(net_set_has(&set, s));
        receive_one(s);
    }

    net_close(socks[40]);
    net_socket next = open_socket();
    ASSERT_EQ(next, socks[40]);
    EXPECT_EQ(wait_on(socks, &set), 0);
    send_to(next);
    EXPECT_EQ(wait_on(socks, &set), 1);
    EXPECT_TRUE(net_set_has(&set, next));
    for (net_socket s : socks)
        net_close(s);
}

}  // namespace
