// The figures for monitoring under a real systemd (the suite's sandbox): two
// instances as the packages install them and Debian's node exporter as its
// own unit runs it, with its textfile collector on its default folder. A
// scrape of the exporter over loopback shows both relays, counts each
// datagram the players sent, and tells a game server that has gone silent
// while the watch still says it runs.
#include "tests/support/sandbox.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

const char exporter_folder[] = "/var/lib/prometheus/node-exporter";
const char players_ip[] = "127.0.5.79";
constexpr int datagrams_per_player = 100;
constexpr int players_per_relay = 2;
const std::string heard_label = "Game server heard: ";  // in STATUS=, "<n> s ago" after it

struct relay_case {
    const char* instance;
    const char* address;  // its ADDRESS, with the external port 27015 and the game server's 27016
};

const relay_case relays[] = {{"m1", "127.0.5.70"}, {"m2", "127.0.5.71"}};

// The exporter's /metrics, its body only: "" when it did not answer 200.
std::string scrape()
{
    std::string response = http_get("127.0.0.1", 9100, "/metrics", 5000);
    size_t body = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.0 200", 0) != 0 && response.rfind("HTTP/1.1 200", 0) != 0)
        return "";
    return body == std::string::npos ? "" : response.substr(body + 4);
}

// The value of the first series called name whose labels include each of
// labels (such as relay="m1"); none when the scrape has no such series.
std::optional<double> figure(const std::string& scraped, const std::string& name,
                             const std::vector<std::string>& labels)
{
    std::istringstream in(scraped);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) != 0 || line.size() <= name.size() ||
            (line[name.size()] != '{' && line[name.size()] != ' '))
            continue;
        size_t space = line.rfind(' ');
        std::string series = line.substr(0, space);
        bool all = true;
        for (const std::string& label : labels)
            all = all && series.find(label) != std::string::npos;
        if (all)
            return std::strtod(line.c_str() + space + 1, nullptr);
    }
    return std::nullopt;
}

std::string relay_label(const relay_case& r) { return std::string("relay=\"") + r.instance + "\""; }

// The lines of the scrape about the relays: their own figures, their files.
std::string relays_lines(const std::string& scraped)
{
    std::istringstream in(scraped);
    std::string lines;
    for (std::string line; std::getline(in, line);)
        if (line.find("mervyx") != std::string::npos)
            lines += line + "\n";
    return lines;
}

// The relays' links in the exporter's folder.
std::string relays_links()
{
    std::string links;
    sandbox_sh(std::string("ls -A ") + exporter_folder + " | grep mervyx", &links);
    return links;
}

// Game servers that send every datagram back to where it came from (the
// watch's query too, which the relay then takes for an answer), on a thread of
// their own until stop().
struct echoing_game_servers {
    std::vector<int> sockets;
    std::atomic<bool> stopping{false};
    std::thread thread;

    void start()
    {
        for (const relay_case& r : relays) {
            sockets.push_back(udp_open(r.address, 27016));
            ASSERT_GE(sockets.back(), 0) << r.address;
        }
        thread = std::thread([this] {
            std::vector<pollfd> fds;
            for (int fd : sockets)
                fds.push_back({fd, POLLIN, 0});
            while (!stopping) {
                if (poll(fds.data(), fds.size(), 50) <= 0)
                    continue;
                for (const pollfd& p : fds) {
                    char buf[2048];
                    sockaddr_storage from{};
                    socklen_t len = sizeof from;
                    ssize_t n;
                    while ((n = recvfrom(p.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                         &len)) >= 0) {
                        sendto(p.fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
                        len = sizeof from;
                    }
                }
            }
        });
    }
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        for (int& fd : sockets) {
            fd_close(fd);
            fd = -1;
        }
    }
    ~echoing_game_servers() { stop(); }
};

// Players in a game: each sends a datagram to its relay every 100 ms, and
// takes in what comes back, on a thread of its own until stop().
struct chatting_players {
    std::atomic<bool> stopping{false};
    std::thread thread;

    void start(const std::vector<int>& players)
    {
        thread = std::thread([this, players] {
            while (!stopping) {
                for (size_t p = 0; p < players.size(); p++) {
                    udp_send(players[p], "move in game", relays[p / players_per_relay].address, 27015);
                    char buf[2048];
                    while (recv(players[p], buf, sizeof buf, MSG_DONTWAIT) >= 0) {
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }
    ~chatting_players() { stop(); }
};

struct metrics_under_systemd : ::testing::Test {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(sandbox_clean());
        std::string output;
        ASSERT_EQ(sandbox_run({"dpkg", "-i", package_file("mervyx-common"), package_file("mervyx")}, &output), 0)
            << output;
    }
    void TearDown() override
    {
        std::string output;
        sandbox_sh(std::string("systemctl stop prometheus-node-exporter; [ ! -d /var/lib/prometheus/away ] || mv "
                               "/var/lib/prometheus/away ") +
                       exporter_folder,
                   &output);
    }
};

// Scrapes until holds is true of every relay, within ms; *scraped is the last scrape.
bool scrape_until(std::string* scraped, int ms, const std::function<bool(const relay_case&)>& holds)
{
    return wait_until(ms, [&] {
        *scraped = scrape();
        for (const relay_case& r : relays)
            if (!holds(r))
                return false;
        return true;
    });
}

std::optional<double> relayed(const std::string& scraped, const relay_case& r, const char* direction)
{
    return figure(scraped, "mervyx_datagrams_relayed_total",
                  {relay_label(r), std::string("direction=\"") + direction + "\""});
}

// Each relay's link in the exporter's folder names the relay's own metrics
// file, which the exporter sees as just written; and the watch says its game
// server runs.
void expect_each_link_and_a_fresh_file(const std::string& scraped)
{
    for (const relay_case& r : relays) {
        std::string instance = r.instance;
        EXPECT_EQ(sandbox_out("readlink " + std::string(exporter_folder) + "/mervyx-" + instance + ".prom"),
                  "/run/mervyx-" + instance + "/metrics.prom\n");
        EXPECT_EQ(sandbox_out("stat -c %a /run/mervyx-" + instance + " /run/mervyx-" + instance + "/metrics.prom"),
                  "755\n644\n");
        // The exporter stats the file through the link: the writer's last write.
        double mtime = figure(scraped, "node_textfile_mtime_seconds", {"mervyx-" + instance + ".prom\""}).value_or(0);
        EXPECT_LT(std::abs(static_cast<double>(std::time(nullptr)) - mtime), 15) << relays_lines(scraped);
        EXPECT_TRUE(wait_until(5000, [&] {
            return unit_property("mervyx@" + instance, "StatusText").find("HLDS running? Yes") != std::string::npos;
        })) << unit_property("mervyx@" + instance, "StatusText");
    }
}

// Each player (players_per_relay for each relay in turn) sends
// datagrams_per_player datagrams to its relay, and gets every one back.
void play_and_expect_every_echo(const std::vector<int>& players)
{
    for (int i = 0; i < datagrams_per_player; i++) {
        for (size_t p = 0; p < players.size(); p++) {
            std::string datagram = "move " + std::to_string(p) + " " + std::to_string(i) + " padding to 32 bytes";
            ASSERT_GT(udp_send(players[p], datagram, relays[p / players_per_relay].address, 27015), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (size_t p = 0; p < players.size(); p++) {
        int echoed = 0;
        std::string data;
        peer_address from;
        while (echoed < datagrams_per_player && udp_recv(players[p], &data, &from, 3000))
            echoed++;
        EXPECT_EQ(echoed, datagrams_per_player) << "player " << p;
    }
}

// With its game server silent past 10 s, each relay's watch still says Yes,
// and its STATUS= tells the silence.
void expect_each_status_to_tell_the_silence()
{
    for (const relay_case& r : relays) {
        std::string unit = std::string("mervyx@") + r.instance;
        std::string status;
        EXPECT_TRUE(wait_until(5000, [&] {
            status = unit_property(unit, "StatusText");
            size_t at = status.find(heard_label);
            return at != std::string::npos && std::atoi(status.c_str() + at + heard_label.size()) > 10;
        })) << status;
        EXPECT_NE(status.find("HLDS running? Yes"), std::string::npos) << status;
        std::printf("%s STATUS=%s\n", unit.c_str(), status.c_str());
    }
}

TEST_F(metrics_under_systemd, the_exporter_shows_both_relays_their_datagrams_and_a_silent_game_server)
{
    std::string settings;
    for (const relay_case& r : relays)
        settings += std::string("printf 'ADDRESS=") + r.address + "\\n' > /etc/mervyx/" + r.instance + ".conf; ";
    sandbox_out(settings);
    ASSERT_TRUE(enter_sandbox_network());
    echoing_game_servers servers;
    ASSERT_NO_FATAL_FAILURE(servers.start());
    // The exporter as Debian installs it, which the sandbox masks as it masks
    // every service the host has enabled.
    sandbox_out("systemctl unmask prometheus-node-exporter && systemctl start prometheus-node-exporter && "
                "systemctl start mervyx@m1 mervyx@m2");

    std::string scraped;
    ASSERT_TRUE(scrape_until(
        &scraped, 20000,
        [&](const relay_case& r) { return figure(scraped, "mervyx_build_info", {relay_label(r)}).has_value(); }))
        << relays_lines(scraped)
        << sandbox_out("ls -l /var/lib/prometheus/node-exporter /run/mervyx-m1; journalctl -u "
                       "prometheus-node-exporter --no-pager | tail -5");
    EXPECT_EQ(figure(scraped, "node_textfile_scrape_error", {}), 0.0) << relays_lines(scraped);
    expect_each_link_and_a_fresh_file(scraped);

    // Each player sends its datagrams, which the game server sends back: the
    // scrape counts each one, both ways.
    std::vector<double> to_server_before, to_players_before;
    for (const relay_case& r : relays) {
        ASSERT_TRUE(relayed(scraped, r, "to_server") && relayed(scraped, r, "to_players")) << relays_lines(scraped);
        to_server_before.push_back(*relayed(scraped, r, "to_server"));
        to_players_before.push_back(*relayed(scraped, r, "to_players"));
    }
    std::vector<int> players;
    for (size_t p = 0; p < std::size(relays) * players_per_relay; p++) {
        players.push_back(udp_open(players_ip, 0));
        ASSERT_GE(players.back(), 0);
    }
    ASSERT_NO_FATAL_FAILURE(play_and_expect_every_echo(players));
    const double sent = players_per_relay * datagrams_per_player;
    ASSERT_TRUE(scrape_until(&scraped, 25000, [&](const relay_case& r) {
        return relayed(scraped, r, "to_players").value_or(0) >= to_players_before[&r - relays] + sent;
    })) << relays_lines(scraped);
    for (size_t i = 0; i < std::size(relays); i++) {
        SCOPED_TRACE(relays[i].instance);
        EXPECT_EQ(relayed(scraped, relays[i], "to_server"), to_server_before[i] + sent);
        EXPECT_EQ(relayed(scraped, relays[i], "to_players"), to_players_before[i] + sent);
        EXPECT_EQ(figure(scraped, "mervyx_players", {relay_label(relays[i])}), players_per_relay);
    }
    std::printf("The relays' figures in the exporter's scrape, with players:\n%s", relays_lines(scraped).c_str());

    // The game goes on until a write has seen the game servers just now; then
    // they end while the players go on sending. The watch asks again only in
    // 600 s.
    chatting_players game;
    game.start(players);
    auto silence = [&](const relay_case& r, double missing) {
        return figure(scraped, "mervyx_game_server_silence_seconds", {relay_label(r)}).value_or(missing);
    };
    ASSERT_TRUE(scrape_until(&scraped, 25000, [&](const relay_case& r) { return silence(r, NAN) <= 1; }))
        << relays_lines(scraped);
    servers.stop();
    auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(scrape_until(&scraped, 25000, [&](const relay_case& r) { return silence(r, 0) > 10; }))
        << relays_lines(scraped);
    std::printf(
        "silence past 10 s in the scrape %lld ms after the game servers ended\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count()));
    // What the example alert asks besides the silence: entries held.
    for (const relay_case& r : relays)
        EXPECT_GT(figure(scraped, "mervyx_players", {relay_label(r)}).value_or(0) +
                      figure(scraped, "mervyx_callers", {relay_label(r)}).value_or(0),
                  0)
            << relays_lines(scraped);
    expect_each_status_to_tell_the_silence();
    game.stop();

    // A stop takes the link away, and the exporter's figures with it.
    sandbox_out("systemctl stop mervyx@m1 mervyx@m2");
    EXPECT_EQ(relays_links(), "");
    scraped = scrape();
    EXPECT_FALSE(figure(scraped, "mervyx_build_info", {})) << relays_lines(scraped);
    for (int p : players)
        fd_close(p);
}

// The plain unit's link is mervyx.prom, its label relay="mervyx". Without the
// exporter's folder (no exporter installed) the unit starts and writes its
// file all the same, and makes no folder of the exporter's; nor does a link
// that cannot be made keep it from starting.
TEST_F(metrics_under_systemd, the_plain_unit_links_mervyx_prom_and_without_the_exporter_makes_no_folder)
{
    sandbox_out("sed -i 's/^ADDRESS=.*/ADDRESS=127.0.5.72/' /etc/default/mervyx && systemctl start mervyx");
    const std::string file = "/run/mervyx/metrics.prom";
    std::string output;
    EXPECT_TRUE(wait_until(5000, [&] { return sandbox_sh("grep -q 'relay=\"mervyx\"' " + file, &output) == 0; }))
        << sandbox_out("ls -l /run/mervyx; journalctl -u mervyx --no-pager | tail -5");
    EXPECT_EQ(sandbox_out(std::string("readlink ") + exporter_folder + "/mervyx.prom"), file + "\n");
    // A restart (the program's Exit removes its file) ends with the link and
    // a file of the new process.
    std::string started = sandbox_out("grep '^mervyx_start_time_seconds' " + file);
    sandbox_out("sleep 1 && systemctl restart mervyx");
    EXPECT_TRUE(wait_until(5000, [&] {
        std::string now;
        return sandbox_sh("grep '^mervyx_start_time_seconds' " + file, &now) == 0 && now != started;
    }));
    EXPECT_EQ(sandbox_out(std::string("readlink ") + exporter_folder + "/mervyx.prom"), file + "\n");
    sandbox_out("systemctl stop mervyx");
    EXPECT_EQ(relays_links(), "");
    // A link that a relay cut off by a power loss left goes with a purge.
    sandbox_out(std::string("ln -s /run/mervyx-gone/metrics.prom ") + exporter_folder +
                "/mervyx-gone.prom && dpkg --purge mervyx mervyx-common");
    EXPECT_EQ(relays_links(), "");
    ASSERT_EQ(sandbox_run({"dpkg", "-i", package_file("mervyx-common"), package_file("mervyx")}, &output), 0) << output;

    sandbox_out(std::string("mv ") + exporter_folder + " /var/lib/prometheus/away && systemctl start mervyx");
    EXPECT_EQ(unit_property("mervyx", "ActiveState"), "active");
    EXPECT_TRUE(wait_until(5000, [&] { return sandbox_sh("grep -q 'relay=\"mervyx\"' " + file, &output) == 0; }));
    EXPECT_NE(sandbox_sh(std::string("test -e ") + exporter_folder, &output), 0) << "the exporter's folder was made";
    sandbox_out(std::string("systemctl stop mervyx && mv /var/lib/prometheus/away ") + exporter_folder);

    // A link that can be neither made nor removed (a folder in its place)
    // costs the relay nothing.
    sandbox_out(std::string("mkdir -p ") + exporter_folder + "/mervyx.prom/x && systemctl start mervyx");
    EXPECT_EQ(unit_property("mervyx", "ActiveState"), "active");
    sandbox_out("systemctl stop mervyx");
    EXPECT_EQ(unit_property("mervyx", "ActiveState"), "inactive");
    EXPECT_EQ(unit_property("mervyx", "Result"), "success");
    sandbox_out(std::string("rm -r ") + exporter_folder + "/mervyx.prom");
}

}  // namespace
