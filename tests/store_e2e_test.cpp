// A restart without systemd: the test plays the service manager as systemd
// plays it for a unit with FileDescriptorStoreMax=65 and NotifyAccess=main. It
// keeps the sockets that the relay stores, drops those it is told to remove,
// and starts the next relay with what it holds (LISTEN_FDS, LISTEN_FDNAMES,
// LISTEN_PID). Each case runs in a network namespace of its own where the test
// may make one, and on a loopback address of its own (127.0.5.1-9) either way.
#include "common/line_prefixes.h"
#include "tests/support/process.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The service manager's side: the notify socket and the store behind it. A
// thread of its own reads the socket all the time, as systemd does: a sender
// whose messages pile up unread waits in its send.
struct fd_store {
    int fd = -1;
    std::atomic<pid_t> main_pid{-1};  // only this process's messages count
    std::atomic<bool> ending{false};
    std::mutex lock;                                // over held and log
    std::vector<std::pair<std::string, int>> held;  // name and descriptor, in the order stored
    std::vector<std::string> log;                   // every message, for the failure output
    std::thread thread;

    std::string path;  // NOTIFY_SOCKET

    explicit fd_store(const std::string& at) : path(at)
    {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        unlink(path.c_str());
        int on = 1;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
            setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) < 0) {
            close(fd);
            fd = -1;
            return;
        }
        thread = std::thread([this] {
            while (!ending)
                take_one();
        });
    }
    ~fd_store()
    {
        ending = true;
        if (thread.joinable())
            thread.join();
        for (const auto& h : held)
            close(h.second);
        if (fd >= 0)
            close(fd);
    }

    // One message as systemd takes it: FDSTORE=1 keeps the descriptors sent
    // with it under FDNAME, FDSTOREREMOVE=1 drops every one under FDNAME;
    // descriptors of any other message are closed. (systemd would refuse a
    // 66th; the names compared show one too many sooner.)
    void take_message(const std::string& text, pid_t from, const std::vector<int>& fds)
    {
        std::map<std::string, std::string> fields;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (size_t eq = line.find('='); eq != std::string::npos)
                fields[line.substr(0, eq)] = line.substr(eq + 1);
        bool main = from == main_pid.load();
        std::string name = fields.count("FDNAME") ? fields["FDNAME"] : "stored";
        std::lock_guard<std::mutex> hold(lock);
        log.push_back("[" + std::to_string(from) + "] " + text);
        if (main && fields["FDSTOREREMOVE"] == "1") {
            for (auto it = held.begin(); it != held.end();)
                if (it->first == name) {
                    close(it->second);
                    it = held.erase(it);
                } else {
                    ++it;
                }
        }
        for (int f : fds) {
            if (main && fields["FDSTORE"] == "1")
                held.emplace_back(name, f);
            else
                close(f);
        }
    }
    // Takes the next message, if one comes within a moment, with its
    // sender's PID and the descriptors it carries.
    void take_one()
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) != 1)
            return;
        char buf[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8) + CMSG_SPACE(sizeof(ucred))];
        iovec v{buf, sizeof buf};
        msghdr m{};
        m.msg_iov = &v;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
        if (n < 0)
            return;
        pid_t from = -1;
        std::vector<int> fds;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                from = cred.pid;
            } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; i++) {
                    int f;
                    std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
                    fds.push_back(f);
                }
            }
        }
        take_message(std::string(buf, static_cast<size_t>(n)), from, fds);
    }
    // The names held, once they are want (within ms), or as they are then.
    std::multiset<std::string> names_once(const std::multiset<std::string>& want, int ms)
    {
        for (long long end = now_ms() + ms;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            std::multiset<std::string> got = names();
            if (got == want || now_ms() >= end)
                return got;
        }
    }
    std::multiset<std::string> names()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::multiset<std::string> out;
        for (const auto& h : held)
            out.insert(h.first);
        return out;
    }
    // What the next process is handed: in another order than it was stored,
    // as systemd's order changes from start to start.
    std::vector<std::pair<int, std::string>> handed_over()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::pair<int, std::string>> out;
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            out.emplace_back(it->second, it->first);
        return out;
    }
    void hold_too(const std::string& name, int f)
    {
        std::lock_guard<std::mutex> hold(lock);
        held.emplace_back(name, f);
    }
    std::string all()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::string text;
        for (const std::string& l : log)
            text += l + "\n";
        return text;
    }
};

// The game server: sends every datagram back to where it came from, but the
// relay's query, and keeps what came, from which port and when.
struct echo_server {
    struct arrival {
        int port;
        std::string data;
        long long at_ms;
    };
    int fd = -1;
    std::atomic<bool> ending{false};
    std::mutex lock;
    std::vector<arrival> got;
    std::thread thread;

    explicit echo_server(const std::string& ip) : fd(udp_open(ip, 27016))
    {
        if (fd >= 0)
            thread = std::thread([this] { run(); });
    }
    ~echo_server()
    {
        ending = true;
        if (thread.joinable())
            thread.join();
        fd_close(fd);
    }
    void run()
    {
        while (!ending) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            std::string data(buf, static_cast<size_t>(n));
            if (data == game_server_query())
                continue;
            {
                std::lock_guard<std::mutex> hold(lock);
                got.push_back({ntohs(from.sin_port), data, now_ms()});
            }
            (void)sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    std::vector<arrival> arrivals()
    {
        std::lock_guard<std::mutex> hold(lock);
        return got;
    }
    bool wait_count(size_t count, int ms)
    {
        for (long long end = now_ms() + ms; arrivals().size() < count;
             std::this_thread::sleep_for(std::chrono::milliseconds(10)))
            if (now_ms() >= end)
                return false;
        return true;
    }
};

// Waits up to ms until p's standard error holds text.
bool wait_err_text(relay_process* p, const std::string& text, int ms)
{
    for (long long end = now_ms() + ms; p->err.find(text) == std::string::npos; pump(p, 20))
        if (now_ms() >= end)
            return false;
    return true;
}

int local_port(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

struct store_e2e : ::testing::Test {
    std::string ip;
    std::string dir;
    std::vector<int> players;
    std::vector<int> player_ports;
    relay_process first, second;

    std::unique_ptr<fd_store> store;
    std::unique_ptr<echo_server> echo;
    std::vector<int> internal;  // each player's internal port, as the game server saw it

    // The first relay on address, in a namespace of its own where the test may
    // make one (without, the address alone keeps it apart), with n players
    // through it to the echo.
    void first_relay_with(const std::string& address, int n, const start_options& extra = {})
    {
        (void)isolate_network();
        ip = address;
        dir = make_test_dir(case_folder_name());
        // A unix socket's path is short: a folder named after the address.
        store = std::make_unique<fd_store>(make_test_dir("notify_" + ip) + "/notify");
        ASSERT_GE(store->fd, 0);
        echo = std::make_unique<echo_server>(ip);
        ASSERT_GE(echo->fd, 0);
        start(&first, extra);
        ASSERT_TRUE(wait_err_line(&first, "Start: disabled", 5000)) << first.err;
        ASSERT_NO_FATAL_FAILURE(arrive(n));
    }
    void TearDown() override
    {
        stop_relay(&first);
        stop_relay(&second);
        for (int p : players)
            fd_close(p);
    }
    void start(relay_process* p, const start_options& extra = {})
    {
        start_options options = extra;
        options.env.push_back("NOTIFY_SOCKET=" + store->path);
        start_relay_with(p, {"27016", "27015", ip}, dir, options);
        store->main_pid = p->pid;
    }
    // n players, one after the other, each through the relay to the echo and
    // back: entry i is player i's, at the internal port the echo saw, and
    // stored once the echo has answered it.
    void arrive(int n)
    {
        for (int i = 0; i < n; i++) {
            int p = udp_open(ip, 0);
            ASSERT_GE(p, 0);
            players.push_back(p);
            player_ports.push_back(local_port(p));
            size_t before = echo->arrivals().size();
            // At least 5 bytes: the echo's answer is in-game, so the entry is a player's.
            std::string data = "p" + std::to_string(i) + ".0 join";
            ASSERT_EQ(udp_send(p, data, ip, 27015), static_cast<int>(data.size()));
            ASSERT_TRUE(echo->wait_count(before + 1, 3000)) << "player " << i;
            internal.push_back(echo->arrivals()[before].port);
            std::string got;
            peer_address from;
            ASSERT_TRUE(udp_recv(p, &got, &from, 3000)) << "player " << i;
            EXPECT_EQ(from.port, 27015);
        }
    }
    std::string pair(int i, int internal_port)
    {
        return ip + ":" + std::to_string(player_ports[i]) + " via " + ip + ":" + std::to_string(internal_port);
    }
    std::string entry_name(int i)
    {
        return "entry-" + std::to_string(i) + "-" + ip + "-" + std::to_string(player_ports[i]);
    }
    // What the players receive within ms, until each has want datagrams:
    // player index -> "<data> from <port>" in order.
    std::map<int, std::vector<std::string>> replies(size_t want, int ms)
    {
        std::map<int, std::vector<std::string>> out;
        long long end = now_ms() + ms;
        auto done = [&] {
            for (size_t i = 0; i < players.size(); i++)
                if (out[static_cast<int>(i)].size() < want)
                    return false;
            return true;
        };
        while (!done() && now_ms() < end) {
            std::vector<pollfd> fds;
            for (int p : players)
                fds.push_back({p, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < fds.size(); i++) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                std::string got;
                peer_address from;
                if (udp_recv(players[i], &got, &from, 0))
                    out[static_cast<int>(i)].push_back(got + " from " + std::to_string(from.port));
            }
        }
        return out;
    }
};

// A crash (SIGKILL) while 64 players play: the next process takes back the
// external socket and every entry's, whatever order they come in, so the game
// server sees no new peer, and what was sent meanwhile, either way, is relayed.
// A Stop then empties the store, and a Start binds afresh.
TEST_F(store_e2e, a_killed_relays_successor_takes_back_every_socket_and_what_queued_meanwhile)
{
    ASSERT_NO_FATAL_FAILURE(first_relay_with("127.0.5.1", 64));
    std::multiset<std::string> want_stored = {"external"};
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(internal[i], 27100 + i);
        want_stored.insert(entry_name(i));
    }
    ASSERT_EQ(store->names_once(want_stored, 3000), want_stored) << store->all();

    ASSERT_TRUE(signal_relay(&first, SIGKILL));
    EXPECT_EQ(wait_exit(&first, 3000), -1);
    ASSERT_EQ(first.pid, -1) << "the first relay did not end";
    long long killed_ms = now_ms();
    // While no relay runs: two datagrams from each player, one from the game
    // server to each, all waiting in the stored sockets.
    for (int i = 0; i < 64; i++) {
        udp_send(players[i], "p" + std::to_string(i) + ".1", ip, 27015);
        udp_send(players[i], "p" + std::to_string(i) + ".2", ip, 27015);
        udp_send(echo->fd, "s" + std::to_string(i), ip, static_cast<std::uint16_t>(internal[i]));
    }
    // A stray socket among them: neither the external nor an entry's.
    int stray = udp_open(ip, 27199);
    ASSERT_GE(stray, 0);
    start_options options;
    options.passed_fds = store->handed_over();
    options.passed_fds.insert(options.passed_fds.begin() + 10, {stray, "stray"});
    store->hold_too("stray", stray);
    size_t before = echo->arrivals().size();
    long long started_ms = now_ms();
    start(&second, options);

    ASSERT_TRUE(echo->wait_count(before + 128, 5000)) << second.err;
    std::vector<echo_server::arrival> after = echo->arrivals();
    long long first_ms = after[before].at_ms;
    long long last_ms = after[before + 127].at_ms;
    std::map<int, std::vector<std::string>> at_server;
    for (size_t k = before; k < after.size(); k++)
        at_server[after[k].port].push_back(after[k].data);
    for (int i = 0; i < 64; i++) {
        std::vector<std::string> want = {"p" + std::to_string(i) + ".1", "p" + std::to_string(i) + ".2"};
        EXPECT_EQ(at_server[internal[i]], want) << "player " << i << " at internal port " << internal[i];
    }
    std::map<int, std::vector<std::string>> back = replies(3, 5000);
    for (int i = 0; i < 64; i++) {
        std::vector<std::string> got = back[i];
        std::sort(got.begin(), got.end());  // the game server's own and the echoes may cross
        std::vector<std::string> want = {"p" + std::to_string(i) + ".1 from 27015",
                                         "p" + std::to_string(i) + ".2 from 27015",
                                         "s" + std::to_string(i) + " from 27015"};
        EXPECT_EQ(got, want) << "player " << i;
    }
    std::printf("restart after SIGKILL, 64 players: %lld ms from the kill to the first datagram relayed "
                "(%lld ms from the next start), all 128 queued at the game server %lld ms after the kill, "
                "0 of 192 lost\n",
                first_ms - killed_ms, first_ms - started_ms, last_ms - killed_ms);

    // Every player's next datagram takes its old way, with no new take.
    before = echo->arrivals().size();
    for (int i = 0; i < 64; i++)
        udp_send(players[i], "p" + std::to_string(i) + ".3", ip, 27015);
    ASSERT_TRUE(echo->wait_count(before + 64, 3000));
    after = echo->arrivals();
    for (size_t k = before; k < after.size(); k++) {
        int i = std::stoi(after[k].data.substr(1));
        EXPECT_EQ(after[k].port, internal[i]) << after[k].data;
    }
    std::string kept;
    for (int i = 0; i < 64; i++)
        kept += player_kept_prefix + pair(i, internal[i]) + "\n";
    EXPECT_TRUE(wait_err_text(&second, kept, 1000)) << second.err;
    EXPECT_TRUE(wait_err_text(&second, "Active clients: 64\n", 1000)) << second.err;
    EXPECT_EQ(second.err.find(player_taken_prefix), std::string::npos) << second.err;
    size_t status = request_status(&second, 3000);
    ASSERT_NE(status, std::string::npos) << second.err;
    pump(&second, 200);
    for (int i = 0; i < 64; i++)
        EXPECT_NE(second.err.find(listed_prefix + pair(i, internal[i]) + ", after ", status), std::string::npos) << i;

    // The stray socket is out of the store and closed, so its port is free.
    EXPECT_EQ(store->names_once(want_stored, 1000), want_stored) << store->all();
    int again = udp_open(ip, 27199);
    EXPECT_GE(again, 0) << "the stray socket's port is still bound";
    fd_close(again);

    send_command(&second, "stop");
    ASSERT_TRUE(wait_err_line(&second, "Start: enabled", 5000)) << second.err;
    EXPECT_EQ(store->names_once({}, 3000), std::multiset<std::string>{}) << store->all();
    send_command(&second, "start");
    ASSERT_TRUE(wait_err_line(&second, "Start: disabled", 3000)) << second.err;
    EXPECT_EQ(store->names_once({"external"}, 3000), std::multiset<std::string>{"external"}) << store->all();
    before = echo->arrivals().size();
    udp_send(players[0], "p0.4 again", ip, 27015);
    ASSERT_TRUE(echo->wait_count(before + 1, 3000)) << second.err;
    EXPECT_EQ(echo->arrivals()[before].port, 27100);
    // A new socket, at the port that rested for the player since the Stop.
    EXPECT_TRUE(wait_err_line(&second, player_back_prefix + pair(0, 27100), 3000)) << second.err;
}

// Exit (SIGTERM, as systemd stops and restarts a unit) removes nothing: the
// next process gets its players back at their ports.
TEST_F(store_e2e, exit_leaves_the_store_to_the_next_process)
{
    ASSERT_NO_FATAL_FAILURE(first_relay_with("127.0.5.2", 2));
    std::multiset<std::string> want = {"external", entry_name(0), entry_name(1)};
    ASSERT_EQ(store->names_once(want, 3000), want) << store->all();

    ASSERT_TRUE(signal_relay(&first, SIGTERM));
    EXPECT_EQ(wait_exit(&first, 5000), 0) << first.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(store->names(), want) << store->all();

    start_options options;
    options.passed_fds = store->handed_over();
    start(&second, options);
    ASSERT_TRUE(wait_err_line(&second, player_kept_prefix + pair(0, internal[0]), 5000)) << second.err;
    ASSERT_TRUE(wait_err_line(&second, player_kept_prefix + pair(1, internal[1]), 1000)) << second.err;
    ASSERT_TRUE(wait_err_line(&second, "Start: disabled", 3000)) << second.err;
    ASSERT_EQ(udp_send(players[1], "after", ip, 27015), 5);
    ASSERT_TRUE(echo->wait_count(3, 3000)) << second.err;
    EXPECT_EQ(echo->arrivals()[2].port, internal[1]);
    EXPECT_EQ(second.err.find(player_taken_prefix), std::string::npos) << second.err;
}

// A lying environment: LISTEN_PID the relay's own and LISTEN_FDS=2, with
// nothing passed. The descriptors the relay opens itself (its signal pipe
// first, at 3 and 4) are never taken for handed ones: it relays every
// datagram, stores its sockets as usual and ends at SIGTERM.
TEST_F(store_e2e, a_lying_environment_costs_the_relay_none_of_its_own_descriptors)
{
    start_options lying;
    lying.claimed_fds = 2;
    ASSERT_NO_FATAL_FAILURE(first_relay_with("127.0.5.3", 1, lying));
    constexpr int count = 200;
    for (int k = 0; k < count; k++) {
        std::string data = "d" + std::to_string(k);
        ASSERT_EQ(udp_send(players[0], data, ip, 27015), static_cast<int>(data.size()));
    }
    EXPECT_TRUE(echo->wait_count(1 + count, 3000)) << first.err;
    std::map<int, std::vector<std::string>> back = replies(count, 3000);
    std::vector<std::string> want;
    for (int k = 0; k < count; k++)
        want.push_back("d" + std::to_string(k) + " from 27015");
    EXPECT_EQ(back[0], want);
    std::multiset<std::string> stored = {"external", entry_name(0)};
    EXPECT_EQ(store->names_once(stored, 3000), stored) << store->all();

    ASSERT_TRUE(signal_relay(&first, SIGTERM));
    EXPECT_EQ(wait_exit(&first, 5000), 0) << first.err;
}

}  // namespace
