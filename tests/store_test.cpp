// The sockets in the service manager's store, in process, with the clock held:
// the names, what a new process takes back of what it is handed, and that
// nothing stored is closed before it is out of the store. The platform's store
// calls are the test's (-Wl,--wrap, tests/CMakeLists.txt): they record what
// the relay stores and removes, and hand over the sockets a case gives.
// Every case uses 127.0.5.10 and players on 127.0.5.12; ctest runs them one at
// a time.
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/service.h"
#include "common/line_prefixes.h"
#include "relay/store.h"
#include "relay/take_back.h"

#include "common/entry_count.h"
#include "relay/addresses.h"
#include "relay/entries.h"
#include "relay/external_socket.h"
#include "relay/forward.h"
#include "relay/loop.h"
#include "relay/run_life.h"
#include "tests/support/engine.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

std::vector<std::string> calls;                    // "store <name>", "remove <name>", in order
std::map<std::string, int> stored_fd;              // the socket each name stands for
std::vector<std::pair<int, std::string>> to_hand;  // what the next take gives, once

bool is_open(int fd) { return fcntl(fd, F_GETFD) >= 0 || errno != EBADF; }

}  // namespace

extern "C" {
// Declared as the calls they stand for, so a changed call fails to compile here.
decltype(service_store_socket) __wrap_service_store_socket;
decltype(service_remove_socket) __wrap_service_remove_socket;
decltype(service_take_stored_sockets) __wrap_service_take_stored_sockets;

void __wrap_service_store_socket(net_socket s, const char* name)
{
    calls.push_back(std::string("store ") + name);
    stored_fd[name] = static_cast<int>(s);
}
// A removal after the socket's close comes too late: the port stays bound.
void __wrap_service_remove_socket(const char* name)
{
    auto it = stored_fd.find(name);
    bool late = it != stored_fd.end() && !is_open(it->second);
    calls.push_back(std::string("remove ") + name + (late ? " after its close" : ""));
}
int __wrap_service_take_stored_sockets(stored_socket (&out)[stored_max])
{
    int n = 0;
    for (const auto& [fd, name] : to_hand) {
        out[n].sock = fd;
        std::snprintf(out[n].name, sizeof out[n].name, "%s", name.c_str());
        stored_fd[name] = fd;
        n++;
    }
    to_hand.clear();
    return n;
}
}

namespace {

const std::string relay_ip = "127.0.5.10";
const std::string players_ip = "127.0.5.12";

// ---------------------------------------------------------------------------
// Names

struct name_case {
    int index;
    const char* ip;
    std::uint16_t port;
    const char* name;
};

TEST(entry_names, carry_index_player_and_port_there_and_back)
{
    const name_case cases[] = {
        {5, "203.0.113.7", 27005, "entry-5-203.0.113.7-27005"},
        {0, "0.0.0.1", 1, "entry-0-0.0.0.1-1"},
        {63, "255.255.255.255", 65535, "entry-63-255.255.255.255-65535"},
    };
    for (const name_case& c : cases) {
        ipv4_address player = test_address(c.ip, c.port);
        char name[entry_name_size];
        form_entry_name(c.index, &player, name);
        EXPECT_STREQ(name, c.name);
        ipv4_address back{};
        EXPECT_EQ(parse_entry_name(name, &back), c.index) << c.name;
        EXPECT_TRUE(same_address(&back, &player)) << c.name;
        EXPECT_EQ(back.family, net_af_inet) << c.name;
    }
}

TEST(entry_names, anything_but_what_form_entry_name_gives_is_no_entry)
{
    const char* refused[] = {
        "",
        "external",
        "stored",
        "unknown",
        "entry-64-203.0.113.7-27005",           // no 65th entry
        "entry-99999999999-203.0.113.7-27005",  // nor one past 32 bits
        "entry--1-203.0.113.7-27005",
        "entry-05-203.0.113.7-27005",  // a leading zero
        "entry-5-203.0.113.07-27005",
        "entry-5-203.0.113.7-027005",
        "entry-5-203.0.113.7-0",  // no sender has port 0
        "entry-5-203.0.113.7-65536",
        "entry-5-256.0.113.7-27005",
        "entry-5-203.0.113-27005",
        "entry-5-203.0.113.7.1-27005",
        "entry-5-203.0.113.7:27005",
        "entry-5-203.0.113.7-27005x",
        "entry-5-203.0.113.7-27005-",
        "entry-5-+203.0.113.7-27005",
        "entry-5- 203.0.113.7-27005",
        "entry-5--27005",
        "Entry-5-203.0.113.7-27005",
    };
    for (const char* name : refused) {
        const ipv4_address before = test_address("192.0.2.1", 9);
        ipv4_address player = before;
        EXPECT_EQ(parse_entry_name(name, &player), -1) << name;
        EXPECT_TRUE(same_address(&player, &before)) << name << ": the player was changed";
    }
}

// ---------------------------------------------------------------------------
// The take-back

class store_test : public engine_test {
  protected:
    store_test() : engine_test(relay_ip, 1000) {}
    void SetUp() override
    {
        engine_test::SetUp();
        calls.clear();
        stored_fd.clear();
        to_hand.clear();
        exit_requested.store(0);
        stop_requested.store(0);
        // The wait's own descriptor exists before any case closes a socket,
        // so no number a case checks is taken again meanwhile.
        int tag;
        (void)net_wait(&tag, 1, 0);
    }
    void TearDown() override
    {
        for (const auto& [fd, name] : to_hand)
            fd_close(fd);
        exit_requested.store(0);
        engine_test::TearDown();
    }
    // A socket to hand over: UDP or TCP, bound at ip:port (no port: not bound).
    int hand(const std::string& name, const std::string& ip, int port, int type = SOCK_DGRAM)
    {
        int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        if (port >= 0) {
            ipv4_address a = test_address(ip, static_cast<std::uint16_t>(port));
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << name << " at " << ip << ":" << port;
        }
        to_hand.emplace_back(fd, name);
        return fd;
    }
    std::string entry(int index, int player_port)
    {
        char name[entry_name_size];
        ipv4_address player = test_address(players_ip, static_cast<std::uint16_t>(player_port));
        form_entry_name(index, &player, name);
        return name;
    }
    std::vector<std::string> removals()
    {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind("remove ", 0) == 0)
                out.push_back(c);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(store_test, sockets_come_back_by_name_and_where_they_are_bound_and_the_rest_is_removed_and_closed)
{
    int external = hand("external", here, 27015);
    int third = hand(entry(3, 40003), here, 27103);
    int fourth = hand(entry(4, 40004), here, 27140);  // a port the search had passed on to
    struct refused_case {
        const char* why;
        int fd;
        std::string name;
    };
    std::vector<refused_case> refused = {
        {"index of another name", hand(entry(3, 40099), here, 27150), entry(3, 40099)},
        {"player of another name", hand(entry(5, 40003), here, 27105), entry(5, 40003)},
        {"a TCP socket", hand(entry(6, 40006), here, 27106, SOCK_STREAM), entry(6, 40006)},
        {"another address", hand(entry(7, 40007), "127.0.5.11", 27107), entry(7, 40007)},
        {"the game server's port", hand(entry(8, 40008), here, 27016), entry(8, 40008)},
        {"not bound", hand(entry(9, 40009), here, -1), entry(9, 40009)},
        {"no entry's name", hand("stored", here, 27110), "stored"},
        {"no 65th entry", hand("entry-64-127.0.5.12-40064", here, 27111), "entry-64-127.0.5.12-40064"},
    };
    clock_hold(1234);

    external_socket = take_back_sockets();
    to_hand.clear();
    ASSERT_EQ(external_socket, external);
    EXPECT_TRUE(is_open(external));
    EXPECT_NE(entries[3].state, entry_state::free);
    EXPECT_EQ(entries[3].sock, third);
    EXPECT_EQ(net_ntohs(entries[3].local_addr.port), 27103);
    const ipv4_address third_player = test_address(players_ip, 40003);
    EXPECT_TRUE(same_address(&entries[3].client_addr, &third_player));
    EXPECT_EQ(entries[4].sock, fourth);
    EXPECT_EQ(net_ntohs(entries[4].local_addr.port), 27140);
    // Its silence and its figures count from the take-back.
    EXPECT_EQ(entries[3].last_time, 1234);
    EXPECT_EQ(entry_figures[3].taken_time.load(), 1234);
    EXPECT_EQ(entry_figures[3].in.load(), 0u);
    for (int i = 0; i < entry_count; i++)
        EXPECT_EQ(entries[i].state, i == 3 || i == 4 ? entry_state::player : entry_state::free) << i;
    std::vector<std::string> want_lines = {
        player_kept_prefix + players_ip + ":40003 via " + here + ":27103",
        player_kept_prefix + players_ip + ":40004 via " + here + ":27140",
    };
    EXPECT_EQ(texts_shown(player_line_id), want_lines);

    std::vector<std::string> want_removed;
    for (const refused_case& r : refused) {
        EXPECT_FALSE(is_open(r.fd)) << r.why << ": not closed";
        want_removed.push_back("remove " + r.name);
    }
    std::sort(want_removed.begin(), want_removed.end());
    // Kept sockets hold their places already: nothing is stored again.
    EXPECT_EQ(calls.size(), want_removed.size());
    EXPECT_EQ(removals(), want_removed);
}

struct external_case {
    const char* name;
    const char* stored_name;
    int port;  // where the stored external socket is bound
    int type;
    bool twice;  // a second socket under the same name
};

void PrintTo(const external_case& c, std::ostream* os) { *os << c.name; }

class refused_external : public store_test, public ::testing::WithParamInterface<external_case> {};

// An external socket that is not this run's is removed and closed, and the
// run makes its own; a name given twice is nobody's.
TEST_P(refused_external, is_removed_and_closed)
{
    const external_case& c = GetParam();
    int fd = hand(c.stored_name, here, c.port, c.type);
    int second = c.twice ? hand(c.stored_name, here, 27021) : -1;
    external_socket = take_back_sockets();
    to_hand.clear();
    EXPECT_EQ(external_socket, no_socket);
    EXPECT_FALSE(is_open(fd));
    if (c.twice) {
        EXPECT_FALSE(is_open(second));
    }
    std::vector<std::string> want(c.twice ? 2 : 1, std::string("remove ") + c.stored_name);
    EXPECT_EQ(removals(), want);
}

INSTANTIATE_TEST_SUITE_P(take_back, refused_external,
                         ::testing::Values(external_case{"another_port", "external", 27020, SOCK_DGRAM, false},
                                           external_case{"a_tcp_socket", "external", 27015, SOCK_STREAM, false},
                                           external_case{"an_entry_name_at_the_external_port",
                                                         "entry-9-127.0.5.12-40009", 27015, SOCK_DGRAM, false},
                                           external_case{"its_name_twice", "external", 27015, SOCK_DGRAM, true},
                                           external_case{"an_entry_name_twice", "entry-9-127.0.5.12-40009", 27109,
                                                         SOCK_DGRAM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Stored, and removed before the close

// The external socket is stored as it is made; an entry's only once the game
// server has sent it an in-game datagram, not at its take nor at the game's
// connectionless datagrams (a query's answer, a challenge).
TEST_F(store_test, an_entry_is_stored_when_it_becomes_a_players_and_not_before)
{
    open_external_and_server();
    int player = udp_open(players_ip, 40001);
    ASSERT_GE(player, 0);
    ASSERT_EQ(udp_send(player, "hello", here, 27015), 5);
    ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
    handle_external_to_internal();
    ASSERT_EQ(entries[0].state, entry_state::caller);
    EXPECT_EQ(calls, std::vector<std::string>{"store external"});

    const std::string connectionless("\xFF\xFF\xFF\xFF"
                                     "challenge 1",
                                     15);
    for (const std::string& d : {connectionless, std::string("\x01\x00\x00\x00 in game", 12)}) {
        ASSERT_EQ(udp_send(server, d, here, 27100), static_cast<int>(d.size()));
        ASSERT_EQ(net_wait_readable(entries[0].sock, 2000), 1);
        handle_internal_to_external(0);
        send_replies();
        if (d == connectionless) {
            EXPECT_EQ(calls, std::vector<std::string>{"store external"});
        }
    }
    ASSERT_EQ(entries[0].state, entry_state::player);
    std::vector<std::string> want = {"store external", "store " + entry(0, 40001)};
    EXPECT_EQ(calls, want);
    EXPECT_EQ(stored_fd["external"], external_socket);
    EXPECT_EQ(stored_fd[entry(0, 40001)], entries[0].sock);
    fd_close(player);
}

// From the moment Exit is asked the relay thread changes the store in no way:
// a player that falls silent and one whose receive fails keep their entries
// and names, a caller that the game server takes into the game is not stored,
// and a newcomer takes neither a free entry nor a caller's (taking one would
// free it and take it again at one index, under a second name). The table of
// callers is full but for entry 63, whose caller left long ago.
TEST_F(store_test, after_exit_no_entry_is_taken_taken_over_confirmed_or_freed)
{
    hand("external", here, 27015);
    int kept = hand(entry(2, 40002), here, 27102);
    int failing = hand(entry(3, 40003), here, 27103);
    external_socket = take_back_sockets();
    to_hand.clear();
    ASSERT_NE(external_socket, no_socket);
    int server = udp_open(here, 27016);
    ASSERT_GE(server, 0);
    std::vector<int> senders;
    for (int i = 0; i < entry_count - 3; i++) {
        senders.push_back(udp_open(players_ip, static_cast<std::uint16_t>(41000 + i)));
        ASSERT_EQ(udp_send(senders.back(), "hello", here, 27015), 5);
        ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
        handle_external_to_internal();
    }
    ASSERT_EQ(find_free_entry(), entry_count - 1);
    calls.clear();

    clock_hold(1061);
    run_happens(run_event::exit);
    expire_entries();
    // A socket that cannot receive at entry 3's number: an unconnected TCP socket.
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(dup2(tcp, failing), failing);
    close(tcp);
    handle_internal_to_external(3);
    ASSERT_EQ(udp_send(server, "in game", here, 27100), 7);
    ASSERT_EQ(net_wait_readable(entries[0].sock, 2000), 1);
    handle_internal_to_external(0);
    send_replies();
    int newcomers[] = {udp_open(players_ip, 42000), udp_open(players_ip, 42001)};
    for (int n : newcomers)
        ASSERT_EQ(udp_send(n, "hello", here, 27015), 5);
    ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
    handle_external_to_internal();

    EXPECT_EQ(calls, std::vector<std::string>{}) << "the store changed after Exit";
    EXPECT_EQ(entries[2].state, entry_state::player);
    EXPECT_EQ(entries[3].state, entry_state::player);
    EXPECT_TRUE(is_open(kept));
    EXPECT_EQ(entries[0].state, entry_state::caller);
    EXPECT_EQ(find_free_entry(), entry_count - 1);
    for (int n : newcomers) {
        const ipv4_address a = test_address(players_ip, n == newcomers[0] ? 42000 : 42001);
        EXPECT_EQ(find_entry(&a), -1);
    }
    for (int n : newcomers)
        fd_close(n);
    for (int p : senders)
        fd_close(p);
    fd_close(server);
}

enum class way { silent, receive_failed, send_failed, stop, failed_set_up, exit };

struct free_case {
    const char* name;
    way how;
    bool removed;  // false: Exit, after which nothing is removed
};

void PrintTo(const free_case& c, std::ostream* os) { *os << c.name; }

class freed : public store_test, public ::testing::WithParamInterface<free_case> {};

// Whatever frees a stored entry, or ends its run, takes its socket out of the
// store while it is still open; after Exit nothing is taken out.
TEST_P(freed, a_stored_socket_leaves_the_store_before_its_close)
{
    const free_case& c = GetParam();
    int server = udp_open(here, 27016);
    ASSERT_GE(server, 0);
    int held = -1;
    if (c.how == way::failed_set_up)
        held = udp_open(here, 27015);  // the run cannot bind its external socket
    else
        hand("external", here, 27015);
    int kept = hand(entry(2, 40002), here, 27102);
    std::vector<std::string> want = {"remove " + entry(2, 40002)};
    if (c.how == way::stop || c.how == way::exit)
        want.push_back("remove external");
    std::sort(want.begin(), want.end());

    if (c.how == way::stop || c.how == way::failed_set_up || c.how == way::exit) {
        // The first pass finds a datagram waiting and ends with the stop.
        ASSERT_EQ(udp_send(server, "wake", here, 27102), 4);
        stop_requested.store(1);
        if (c.how == way::exit)
            run_happens(run_event::exit);
        // On a thread of its own, as the run raises its thread's priority.
        int result = 1;
        std::thread run([&] { result = main_loop(); });
        run.join();
        EXPECT_EQ(result, c.how == way::failed_set_up ? -1 : 0);
        to_hand.clear();
    } else {
        external_socket = take_back_sockets();
        to_hand.clear();
        ASSERT_NE(external_socket, no_socket);
        ASSERT_EQ(entries[2].sock, kept);
        if (c.how == way::silent) {
            clock_hold(1061);
            expire_entries();
        } else if (c.how == way::receive_failed) {
            // A socket that cannot receive at the entry's number: an unconnected TCP socket.
            int tcp = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_EQ(dup2(tcp, kept), kept);
            close(tcp);
            handle_internal_to_external(2);
        } else {
            server_addr.port = 0;  // no datagram goes to port 0
            int player = udp_open(players_ip, 40002);
            ASSERT_EQ(udp_send(player, "hello", here, 27015), 5);
            ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
            handle_external_to_internal();
            fd_close(player);
        }
        EXPECT_EQ(entries[2].state, entry_state::free);
        want = {"remove " + entry(2, 40002)};
    }
    EXPECT_FALSE(is_open(kept)) << "the entry's socket is still open";
    EXPECT_EQ(removals(), c.removed ? want : std::vector<std::string>{});
    fd_close(held);
    fd_close(server);
}

INSTANTIATE_TEST_SUITE_P(
    store, freed,
    ::testing::Values(free_case{"silent", way::silent, true}, free_case{"receive_failed", way::receive_failed, true},
                      free_case{"send_failed", way::send_failed, true}, free_case{"stop", way::stop, true},
                      free_case{"failed_set_up", way::failed_set_up, true}, free_case{"exit", way::exit, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
