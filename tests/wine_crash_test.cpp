// A crash of the Windows service under Wine: 8 players at 20 datagrams a
// second through the service to an echoing game server, the service's process
// killed (taskkill /f) once ports.dat holds them all, and the service started
// again with sc 10 s later, as the README's recovery action does. The new process gets no sockets handed over, reads ports.dat,
// and each player, sending in the other order now, takes its old internal port
// back with a "Player back:" line. The test prints the ports kept, the
// datagrams lost and the longest gap without an echo.
//
// A session of its own (tests/support/wine.h): a prefix, a network namespace
// and a display. Needs build-win/mervyx.exe (make windows).
#include "tests/support/echo_crowd.h"
#include "tests/support/wine_service.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string program = MERVYX_WINDOWS_PROGRAM;
const std::string ip = "127.0.7.1";

testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new wine_environment(MERVYX_WINE_DIR, {program}, {ip}));

constexpr int player_count = 8;
constexpr auto send_interval = 50ms;  // 20 datagrams a second each
constexpr auto recovery_delay = 10s;  // sc failure <name> actions= restart/10000

class WineCrash : public wine_service_case {
  protected:
    static void SetUpTestSuite() { install(program); }
};

// How often text stands in the log from offset from on.
int count_in(const std::string& log, const std::string& text, size_t from = 0)
{
    int n = 0;
    for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + 1))
        n++;
    return n;
}

// Waits until the service's ports.dat names every player's entry.
bool wait_ports_file(const std::string& file, std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    while (count_in(read_text(file), "\nentry ") < player_count) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

TEST_F(WineCrash, killed_and_started_again_each_player_comes_back_on_its_port)
{
    const std::string name = "mervyx-crash";
    int server = bound_socket(ip, 27016);
    create_and_start(name, "27016 27015 " + ip);
    service_state s = wait_state(name, running, start_bound);
    ASSERT_EQ(s.state, running) << s.said << read_text(state_folder(name) + "/relay.log");

    echo_crowd crowd(ip, 27015, server, player_count, send_interval);
    ASSERT_TRUE(crowd.wait_all_back(step_bound)) << "not every player was relayed";
    std::string log = wait_log(name, "Active clients: 8", step_bound);
    ASSERT_EQ(count_in(log, " Player: "), player_count) << log;
    const std::string ports_file = state_folder(name) + "/ports.dat";
    ASSERT_TRUE(wait_ports_file(ports_file, step_bound)) << read_text(ports_file);
    std::vector<int> before;
    for (int k = 0; k < player_count; k++)
        before.push_back(crowd.ports_of(k).front());

    crowd.reverse();
    size_t killed_at = read_text(state_folder(name) + "/relay.log").size();
    std::string said;
    auto kill = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"wine", "taskkill", "/f", "/im", "mervyx.exe"}, &said), 0) << said;
    // Wine's service manager neither sees the process end (the service stays
    // RUNNING) nor runs recovery actions: the test starts it again after the
    // 10 s of the README's restart/10000.
    std::this_thread::sleep_for(recovery_delay);
    ASSERT_EQ(run({"wine", "sc", "start", name}, &said), 0) << said;
    // The new process's run has bound its external socket.
    auto end = std::chrono::steady_clock::now() + start_bound;
    while (read_text(state_folder(name) + "/relay.log").find("Stop: enabled", killed_at) == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(read_text(state_folder(name) + "/relay.log").find("Stop: enabled", killed_at), std::string::npos)
        << "no run after sc start; " << said << query_service(name).said;

    crowd.mark();
    ASSERT_TRUE(crowd.wait_all_back(step_bound))
        << "not every player was relayed after the start; " << query_service(name).said
        << read_text(state_folder(name) + "/relay.log").substr(killed_at);
    auto all_back = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    crowd.stop();
    log = read_text(state_folder(name) + "/relay.log");

    int kept = 0;
    for (int k = 0; k < player_count; k++) {
        SCOPED_TRACE(crowd.player(k));
        std::vector<int> ports = crowd.ports_of(k);
        EXPECT_EQ(ports, std::vector<int>{before[static_cast<size_t>(k)]}) << "the game server saw a new port";
        std::string back = "Player back: " + crowd.player(k) + " via " + ip + ":" +
                           std::to_string(before[static_cast<size_t>(k)]) + "\r\n";
        EXPECT_EQ(count_in(log, back, killed_at), 1) << log.substr(killed_at);
        kept += ports.size() == 1 ? 1 : 0;
    }
    EXPECT_EQ(count_in(log, " Player: ", killed_at), 0) << log.substr(killed_at);
    std::cout << "ports kept: " << kept << " of " << player_count << "; datagrams lost: " << crowd.sent() - crowd.back()
              << " of " << crowd.sent() << "; longest gap without an echo: " << crowd.longest_gap().count()
              << " ms; from the kill to every player's echo again: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(all_back - kill).count()
              << " ms (taskkill, the 10 s and sc start included)\n";
}

}  // namespace
