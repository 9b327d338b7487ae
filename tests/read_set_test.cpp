// The relay loop's read set: which socket a wait found ready, whatever the
// order the loop asks in. No socket is opened; the ready flags stand in for a wait.
#include "platform/platform.h"

#include <gtest/gtest.h>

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

}  // namespace
