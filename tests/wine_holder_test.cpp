// A Windows service's players across a stop and a start under Wine: the stop
// parks their sockets in a holder (a copy of the exe in the state folder's
// holder\), the next start takes them back through the holder's pipe, and
// every player keeps its internal port with nothing lost. What a host could do
// wrong around it: a pipe client that is not the service, a program that took
// the pipe's name first, a holder that hangs, and a holder nobody takes from.
//
// Each case has a loopback address of its own (127.0.6.1-9) and a service of
// its own; the session (tests/support/wine.h) is the test program's. Wine
// enforces no access list, and keeps none on this host's file systems: only
// the mode it makes of the holder folder's list is seen.
//
// Needs build-win/mervyx.exe and build-win/tests/holder_peer.exe (make windows).
#include "common/line_prefixes.h"
#include "tests/support/wine_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string program = MERVYX_WINDOWS_PROGRAM;
const std::string holder_peer = MERVYX_HOLDER_PEER;
const std::string version = MERVYX_VERSION;
const std::string msi = std::string(MERVYX_PACKAGE_DIR) + "/mervyx-" + version + "-x64.msi";
const std::string staged = std::string(MERVYX_PACKAGE_DIR) + "/mervyx-" + version + "-windows";  // the zip's files
const std::string wxs = std::string(MERVYX_SOURCE_DIR) + "/packaging/windows/mervyx.wxs";
// The version above this one: its last number one higher.
const std::string newer_version =
    version.substr(0, version.rfind('.') + 1) + std::to_string(std::stoi(version.substr(version.rfind('.') + 1)) + 1);
constexpr int players = 8;
constexpr auto send_interval = 50ms;  // 20 datagrams a second each
constexpr auto holder_life = 60s;

testing::Environment* const environment = testing::AddGlobalTestEnvironment(
    new wine_environment(MERVYX_WINE_DIR, {program, holder_peer, msi, staged + "/mervyx.exe"},
                         {"127.0.6.1", "127.0.6.2", "127.0.6.3", "127.0.6.4", "127.0.6.5", "127.0.6.6"}, {"wixl"}));

// 8 players sending 20 datagrams a second each through the relay to a game
// server that echoes every datagram but the relay's query, on threads of
// their own. The game server notes the ports each player's datagrams come
// from; each player counts what came back.
class player_load {
  public:
    player_load(const std::string& ip, int server, const std::vector<int>& sockets)
        : ip_(ip), server_(server), players_(sockets), sent_(sockets.size()), back_(sockets.size()),
          ports_(sockets.size())
    {
        echo_ = std::thread([this] { echo(); });
        send_ = std::thread([this] { send(); });
    }
    ~player_load() { stop(); }

    // From now on the players send in the reverse order.
    void reverse() { reversed_.store(true); }
    void stop_sending()
    {
        sending_.store(false);
        if (send_.joinable())
            send_.join();
    }
    void stop()
    {
        stop_sending();
        running_.store(false);
        if (echo_.joinable())
            echo_.join();
    }
    // Waits until every datagram sent has come back, within bound.
    bool wait_all_back(std::chrono::milliseconds bound)
    {
        auto end = std::chrono::steady_clock::now() + bound;
        while (lost() > 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        return lost() == 0;
    }
    int lost()
    {
        int n = 0;
        for (size_t i = 0; i < players_.size(); i++)
            n += sent_[i].load() - back_[i].load();
        return n;
    }
    // The internal ports each player's datagrams came from, as the game server saw them.
    std::vector<std::set<int>> ports()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return ports_;
    }
    int kept()
    {
        int n = 0;
        for (const std::set<int>& p : ports())
            n += p.size() == 1 ? 1 : 0;
        return n;
    }
    int sent()
    {
        int n = 0;
        for (auto& s : sent_)
            n += s.load();
        return n;
    }

  private:
    void send()
    {
        for (int seq = 0; sending_.load(); seq++) {
            for (size_t k = 0; k < players_.size(); k++) {
                size_t i = reversed_.load() ? players_.size() - 1 - k : k;
                send_to(players_[i], "p" + std::to_string(i) + " " + std::to_string(seq), ip_, 27015);
                sent_[i]++;
            }
            std::this_thread::sleep_for(send_interval);
        }
    }

    void echo()
    {
        std::vector<pollfd> fds{{server_, POLLIN, 0}};
        for (int p : players_)
            fds.push_back({p, POLLIN, 0});
        while (running_.load()) {
            if (poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                echo_one();
            for (size_t i = 1; i < fds.size(); i++)
                if (fds[i].revents & POLLIN) {
                    char data[2048];
                    if (recv(fds[i].fd, data, sizeof data, MSG_DONTWAIT) > 0)
                        back_[i - 1]++;
                }
        }
    }

    void echo_one()
    {
        char data[2048];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(server_, data, sizeof data, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0 || std::string(data, n) == query)
            return;
        int player = data[0] == 'p' ? std::atoi(data + 1) : -1;
        if (player >= 0 && player < static_cast<int>(players_.size())) {
            std::lock_guard<std::mutex> hold(lock_);
            ports_[player].insert(ntohs(from.sin_port));
        }
        (void)sendto(server_, data, n, 0, reinterpret_cast<sockaddr*>(&from), fl);
    }

    std::string ip_;
    int server_;
    std::vector<int> players_;
    std::vector<std::atomic<int>> sent_;
    std::vector<std::atomic<int>> back_;
    std::mutex lock_;
    std::vector<std::set<int>> ports_;
    std::atomic<bool> reversed_{false};
    std::atomic<bool> sending_{true};
    std::atomic<bool> running_{true};
    std::thread echo_;
    std::thread send_;
};

// The Linux process ids of this session's Wine processes whose command line
// holds text.
std::vector<pid_t> wine_processes_with(const std::string& text)
{
    std::vector<pid_t> found;
    const std::string prefix = "WINEPREFIX=" + work_dir + "/prefix";
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string command = read_text(entry.path().string() + "/cmdline");
        std::string environment = read_text(entry.path().string() + "/environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        if (command.find(text) != std::string::npos && (environment + "\n").find(prefix + "\n") != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// Whether a process has ended: gone, or a zombie that nobody reaps.
bool has_ended(pid_t pid)
{
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

int count_of(const std::string& log, const std::string& text)
{
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        n++;
    return n;
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class WineHolder : public wine_service_case {
  protected:
    static void SetUpTestSuite() { install(program); }

    // The service on ip with 8 players relayed through it and confirmed by
    // the game server's echoes; the load then goes on.
    void start_with_players(const std::string& name, const std::string& ip)
    {
        int server = bound_socket(ip, 27016);
        std::vector<int> sockets;
        for (int i = 0; i < players; i++)
            sockets.push_back(bound_socket(ip, 0));
        create_and_start(name, "27016 27015 " + ip);
        service_state s = wait_state(name, running, start_bound);
        ASSERT_EQ(s.state, running) << s.said << read_text(state_folder(name) + "/relay.log");
        load = std::make_unique<player_load>(ip, server, sockets);
        std::string log = wait_log(name, player_taken_prefix, step_bound);
        auto end = std::chrono::steady_clock::now() + step_bound;
        while (count_of(log, std::string(" ") + player_taken_prefix) < players &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
            log = read_text(state_folder(name) + "/relay.log");
        }
        ASSERT_EQ(count_of(log, std::string(" ") + player_taken_prefix), players) << log;
    }

    // sc stop, and its STOPPED within the bound: the seconds it took.
    double stop_service(const std::string& name)
    {
        auto stopping = std::chrono::steady_clock::now();
        std::string said;
        EXPECT_EQ(run({"wine", "sc", "stop", name}, &said), 0) << said;
        service_state s = wait_state(name, stopped, stop_bound);
        EXPECT_EQ(s.state, stopped) << s.said;
        EXPECT_EQ(s.win32_exit_code, 0) << s.said;
        return seconds_since(stopping);
    }

    // sc start, and its RUNNING within the bound: the seconds it took.
    double start_service(const std::string& name)
    {
        auto starting = std::chrono::steady_clock::now();
        std::string said;
        EXPECT_EQ(run({"wine", "sc", "start", name}, &said), 0) << said;
        service_state s = wait_state(name, running, start_bound);
        EXPECT_EQ(s.state, running) << s.said << read_text(state_folder(name) + "/relay.log");
        return seconds_since(starting);
    }

    // Lets the load run on after the start, ends it, and tells what it saw.
    void finish_load(const char* what)
    {
        std::this_thread::sleep_for(2s);
        load->stop_sending();
        load->wait_all_back(5s);
        std::cout << what << ": " << load->kept() << " of " << players << " players kept their internal ports, "
                  << load->lost() << " of " << load->sent() << " datagrams lost\n";
        load->stop();
    }

    void TearDown() override
    {
        if (load)
            load->stop();
        for (pid_t pid : frozen)
            kill(pid, SIGCONT);
        wine_service_case::TearDown();
        if (!installed_package.empty())
            run({"wine", "msiexec", "/x", windows_path(installed_package), "/qn"}, nullptr, 120s);
    }

    std::unique_ptr<player_load> load;
    std::vector<pid_t> frozen;
    std::string installed_package;  // removed when the case ends
};

// sc stop, sc start 0.2 s later: every player keeps its internal port (the
// game server sees the same source port, though the players now send in the
// reverse order, which fresh binds would number otherwise), relay.log has a
// Player kept: line for each, and no datagram is lost. The holder's folder
// keeps users out, and its copy is gone after the start.
TEST_F(WineHolder, stop_and_start_keep_every_players_port_and_lose_nothing)
{
    const std::string name = "mervyx-keep";
    ASSERT_NO_FATAL_FAILURE(start_with_players(name, "127.0.6.1"));
    double stopping = stop_service(name);
    std::vector<std::string> copies;
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(state_folder(name) + "/holder", none))
        copies.push_back(entry.path().filename().string());
    EXPECT_EQ(copies.size(), 1u) << "no holder's copy after the stop";
    for (const std::string& copy : copies)
        EXPECT_TRUE(std::regex_match(copy, std::regex("mervyx-holder-[0-9]+\\.exe"))) << copy;
    // Wine keeps no access list here: it gives a folder the Unix mode that the
    // list makes of it and reads that back as a list. A list that gives users
    // nothing is a mode with nothing for others; without a list the folder
    // would get the default 0755.
    fs::perms mode = fs::status(state_folder(name) + "/holder").permissions();
    EXPECT_EQ(mode & fs::perms::others_all, fs::perms::none) << "the holder folder was made without its list";
    std::this_thread::sleep_for(200ms);
    load->reverse();
    double starting = start_service(name);
    std::cout << "stop " << stopping << " s, start " << starting << " s (sc and its polls included)\n";
    finish_load("stop and start");
    EXPECT_EQ(load->kept(), players);
    EXPECT_EQ(load->lost(), 0);
    std::string log = read_text(state_folder(name) + "/relay.log");
    EXPECT_EQ(count_of(log, std::string(" ") + player_kept_prefix), players) << log;
    for (const std::string& copy : copies)
        EXPECT_FALSE(fs::exists(state_folder(name) + "/holder/" + copy)) << "the successor left the copy";
}

// A client of the holder's pipe that is not the service gets nothing, and the
// service's next start still gets every socket.
TEST_F(WineHolder, a_pipe_client_that_is_not_the_service_gets_nothing)
{
    const std::string name = "mervyx-impostor";
    ASSERT_NO_FATAL_FAILURE(start_with_players(name, "127.0.6.2"));
    stop_service(name);
    std::string said;
    ASSERT_EQ(run({"wine", holder_peer, "take", name}, &said, step_bound), 0) << said;
    EXPECT_EQ(said.substr(0, said.find('\r')), "received 0 bytes");
    start_service(name);
    finish_load("after an impostor");
    EXPECT_EQ(load->kept(), players);
    EXPECT_EQ(load->lost(), 0);
    EXPECT_EQ(count_of(read_text(state_folder(name) + "/relay.log"), std::string(" ") + player_kept_prefix), players);
}

// Another program holds the pipe's name first: the holder cannot serve it and
// says nothing, so the stop closes the sockets as without a holder, within
// its bound; the start does not wait on that program's pipe, and binds afresh.
TEST_F(WineHolder, a_pipe_name_taken_first_bounds_the_stop_and_the_start)
{
    const std::string name = "mervyx-squatted";
    pid_t squatter = spawn({"wine", holder_peer, "squat", name, windows_path(dir + "/release")}, dir + "/squat.txt",
                           dir + "/squat-wine.txt");
    auto end = std::chrono::steady_clock::now() + start_bound;
    while (read_text(dir + "/squat.txt").find("squatting") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(read_text(dir + "/squat.txt").find("squatting"), std::string::npos) << what_ended(squatter);
    ASSERT_NO_FATAL_FAILURE(start_with_players(name, "127.0.6.3"));
    double stopping = stop_service(name);
    EXPECT_TRUE(wine_processes_with("mervyx-holder-").empty()) << "a holder without its pipe lives on";
    double starting = start_service(name);
    std::cout << "with the pipe's name taken: stop " << stopping << " s, start " << starting << " s\n";
    EXPECT_LT(starting, 10.0);
    finish_load("pipe name taken first");
    EXPECT_EQ(count_of(read_text(state_folder(name) + "/relay.log"), std::string(" ") + player_kept_prefix), 0);
    std::ofstream(dir + "/release") << "go";
    stop(squatter);
}

// A holder that hangs (stopped with SIGSTOP) serves nobody: the start gives up
// on it after 2 s, ends it, and its ports are free before anything is bound.
TEST_F(WineHolder, a_frozen_holder_does_not_keep_the_start_from_its_ports)
{
    const std::string name = "mervyx-frozen";
    ASSERT_NO_FATAL_FAILURE(start_with_players(name, "127.0.6.4"));
    stop_service(name);
    frozen = wine_processes_with("mervyx-holder-");
    ASSERT_EQ(frozen.size(), 1u) << "not one holder after the stop";
    ASSERT_EQ(kill(frozen[0], SIGSTOP), 0);
    double starting = start_service(name);
    std::cout << "with the holder frozen: start " << starting << " s\n";
    // Wine's server has ended it (its handles are closed, so its ports are
    // free); the frozen Linux process dies once it runs again, well before
    // the 60 s after which a holder ends of itself.
    ASSERT_EQ(kill(frozen[0], SIGCONT), 0);
    auto ending = std::chrono::steady_clock::now() + 5s;
    while (!has_ended(frozen[0]) && std::chrono::steady_clock::now() < ending)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(has_ended(frozen[0])) << "the frozen holder was not ended";
    // Every player is relayed again, taken afresh (or back on its port from
    // what a crash would have left), and no bind failed.
    auto taken_again = [](const std::string& log) {
        return count_of(log, std::string(" ") + player_taken_prefix) +
               count_of(log, std::string(" ") + player_back_prefix) - players;
    };
    std::string log = wait_log(name, "Start: disabled", step_bound);
    auto end = std::chrono::steady_clock::now() + step_bound;
    while (taken_again(log) < players && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        log = read_text(state_folder(name) + "/relay.log");
    }
    EXPECT_EQ(taken_again(log), players) << log;
    EXPECT_EQ(count_of(log, "Error: "), 0) << log;
    finish_load("holder frozen");
}

// A stop with no start: after 60 s the holder has closed every socket and
// ended, and every port it held is free again.
TEST_F(WineHolder, a_holder_nobody_takes_from_ends_after_60_s)
{
    const std::string name = "mervyx-unclaimed";
    const std::string ip = "127.0.6.5";
    ASSERT_NO_FATAL_FAILURE(start_with_players(name, ip));
    std::vector<std::set<int>> ports = load->ports();
    stop_service(name);
    auto stopped_at = std::chrono::steady_clock::now();
    load->stop();
    std::vector<pid_t> holder = wine_processes_with("mervyx-holder-");
    ASSERT_EQ(holder.size(), 1u) << "not one holder after the stop";
    std::this_thread::sleep_for(holder_life + 1s - (std::chrono::steady_clock::now() - stopped_at));
    EXPECT_TRUE(has_ended(holder[0])) << "the holder lives after 61 s";
    std::vector<int> held = {27015};
    for (const std::set<int>& p : ports)
        held.insert(held.end(), p.begin(), p.end());
    for (int port : held) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = inet_addr(ip.c_str());
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port " << port << " still held";
        close(s);
    }
}

// The documented upgrade: sc stop, the newer version's MSI, sc start, within
// the holder's 60 s. The holder runs from its copy, so the MSI replaces the
// installed exe; the new exe takes the players back on their ports. The
// receive buffers hold what comes during the install only up to their size
// (the host's rmem_max caps them under Wine): the rest of that gap is lost,
// which a player feels as a freeze.
TEST_F(WineHolder, an_msi_upgrade_between_the_stop_and_the_start_keeps_every_port)
{
    const std::string name = "mervyx-upgraded";
    auto msiexec = [this](const std::string& package, const std::string& log) {
        return run({"wine", "msiexec", "/i", windows_path(package), "/qn", "/l*v", windows_path(log)}, nullptr, 120s);
    };
    ASSERT_EQ(msiexec(msi, dir + "/install.log"), 0) << read_text(dir + "/install.log");
    // The newer version's files, its program differing from this one's.
    fs::create_directories(dir + "/newer");
    for (const auto& entry : fs::directory_iterator(staged))
        fs::copy_file(entry.path(), dir + "/newer/" + entry.path().filename().string());
    std::ofstream(dir + "/newer/mervyx.exe", std::ios::app | std::ios::binary) << "newer";
    const std::string newer_msi = dir + "/mervyx-" + newer_version + "-x64.msi";
    std::string said;
    ASSERT_EQ(
        run({"wixl", "-a", "x64", "-D", "Version=" + newer_version, "-D", "SourceDir=newer", "-o", newer_msi, wxs},
            &said, 60s, dir),
        0)
        << said;

    ASSERT_NO_FATAL_FAILURE(start_with_players(name, "127.0.6.6"));
    stop_service(name);
    // The prefix outlives the run: the next run installs this version again.
    installed_package = newer_msi;
    auto upgrading = std::chrono::steady_clock::now();
    ASSERT_EQ(msiexec(newer_msi, dir + "/upgrade.log"), 0) << read_text(dir + "/upgrade.log");
    double upgrade = seconds_since(upgrading);
    EXPECT_EQ(read_text(drive_c(installed)), read_text(dir + "/newer/mervyx.exe")) << "the upgrade left the old exe";
    load->reverse();
    start_service(name);
    std::cout << "the MSI took " << upgrade << " s between the stop and the start\n";
    finish_load("MSI upgrade");
    EXPECT_EQ(load->kept(), players);
    EXPECT_EQ(count_of(read_text(state_folder(name) + "/relay.log"), std::string(" ") + player_kept_prefix), players);
}

}  // namespace
