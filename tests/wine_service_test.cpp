// The Windows program as a service under Wine, as a host runs it: created
// and started with sc, relaying, its lines in relay.log of its state folder,
// the status block on PARAMCHANGE, and its end with the exit code that says
// why. The test is a session of its own (tests/support/wine.h), and holds a
// persistent Wine server throughout (tests/support/wine_service.h).
//
// Needs build-win/mervyx.exe and build-win/tests/service_control.exe (make
// windows): Wine's sc has no "control" command, so the client sends
// PARAMCHANGE and INTERROGATE with ControlService.
#include "common/controls.h"
#include "common/line_prefixes.h"
#include "tests/support/wine_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string program = MERVYX_WINDOWS_PROGRAM;
const std::string control_client = MERVYX_SERVICE_CONTROL;
const std::string log_holder = MERVYX_LOG_HOLDER;
testing::Environment* const environment = testing::AddGlobalTestEnvironment(
    new wine_environment(MERVYX_WINE_DIR, {program, control_client, log_holder},
                         {"127.0.5.1", "127.0.5.2", "127.0.5.3", "127.0.5.4", "127.0.5.5", "127.0.5.6"}));

constexpr int service_specific_error = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR

class WineService : public wine_service_case {
  protected:
    static void SetUpTestSuite() { install(program); }

    void TearDown() override
    {
        stop(window_program);
        wine_service_case::TearDown();
    }

    pid_t window_program = -1;
};

// A player's datagram reaches the game server and the answer comes back; the
// log holds the take; PARAMCHANGE writes the status block there and
// INTERROGATE answers; a failed announcement's cause is logged; STOP ends the
// service with exit code 0 within the bound.
TEST_F(WineService, relays_logs_writes_the_status_block_and_stops_with_0)
{
    const std::string ip = "127.0.5.1";
    const std::string name = "mervyx-cs1";
    int server = bound_socket(ip, 27016);
    int player = bound_socket(ip, 0);
    const std::string pair = address_of(player) + " via " + ip + ":27100";

    auto started = std::chrono::steady_clock::now();
    create_and_start(name, "27016 27015 " + ip);
    service_state s = wait_state(name, running, start_bound);
    ASSERT_EQ(s.state, running) << s.said << read_text(state_folder(name) + "/relay.log");
    std::cout
        << "RUNNING after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
        << " ms (sc create, sc start and the polls of sc query included)\n";

    std::optional<datagram> q = receive(server, step_bound);
    ASSERT_TRUE(q) << "no game-server query";
    EXPECT_EQ(q->data, query);
    EXPECT_EQ(q->from_port, 27015);
    send_to(player, "player to server", ip, 27015);
    std::optional<datagram> in = receive_relayed(server, step_bound);
    ASSERT_TRUE(in) << "the player's datagram did not reach the game server";
    EXPECT_EQ(in->data, "player to server");
    EXPECT_EQ(in->from_port, 27100);
    send_to(server, "server to player", ip, in->from_port);
    std::optional<datagram> out = receive(player, step_bound);
    ASSERT_TRUE(out) << "the game server's datagram did not reach the player";
    EXPECT_EQ(out->data, "server to player");
    EXPECT_EQ(out->from_port, 27015);

    // The figures in metrics.prom of the state folder, labelled with the
    // service's name, as the program writes them on Linux; rewritten every 10 s.
    const std::string metrics = state_folder(name) + "/metrics.prom";
    const std::string relayed = "mervyx_datagrams_relayed_total{relay=\"" + name + "\",direction=";
    std::string figures;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(12);
         (figures = read_text(metrics)).find("\n" + relayed + "\"to_players\"} 1\n") == std::string::npos &&
         std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(figures.find("\n" + relayed + "\"to_players\"} 1\n"), std::string::npos) << figures;
    EXPECT_NE(figures.find("\n" + relayed + "\"to_server\"} 1\n"), std::string::npos) << figures;
    EXPECT_NE(figures.find("\nmervyx_players{relay=\"" + name + "\"} 1\n"), std::string::npos) << figures;
    EXPECT_NE(figures.find("\nmervyx_build_info{relay=\"" + name + "\",version=\"" MERVYX_VERSION "\"} 1\n"),
              std::string::npos)
        << figures;
    std::string checked;
    EXPECT_EQ(run({"/bin/sh", "-c", "promtool check metrics < \"$0\"", metrics}, &checked), 0) << checked;

    // Every line is stamped and ends with CR LF.
    std::string log = wait_log(name, player_taken_prefix + pair + "\r\n", step_bound);
    EXPECT_NE(log.find(player_taken_prefix + pair + "\r\n"), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Start: disabled\r$)", std::regex::multiline)))
        << log;

    std::string said;
    ASSERT_EQ(run({"wine", control_client, name, "paramchange"}, &said), 0) << said;
    log = wait_log(name, listed_prefix + pair + ", after ", step_bound);
    const std::vector<std::string> block = {"Internal Address: " + ip + ":27016",
                                            "External Address: " + ip + ":27015",
                                            "HLDS running? No",
                                            "Server public? N/A",
                                            "Active clients: 1",
                                            "Status: Run hl.exe or hlds.exe with \"-port 27016\".",
                                            "Start: disabled",
                                            "Stop: enabled",
                                            "Priority: nice -20",
                                            "Left out: 0 no-entries lines, 0 not-from-server lines, 0 failure lines",
                                            "Callers: 0 now, 1 taken, 0 taken over, 0 refused",
                                            "Game server heard: ",
                                            listed_prefix + pair + ", after "};
    std::vector<std::string> texts = texts_of(log);
    auto listed =
        std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with(listed_prefix); });
    ASSERT_NE(listed, texts.end()) << "no status block in the log:\n" << log;
    const long before = static_cast<long>(block.size()) - 1;
    ASSERT_GE(listed - texts.begin(), before) << log;
    std::vector<std::string> written(listed - before, listed + 1);
    written.back() = written.back().substr(0, block.back().size());
    // Its age in seconds is the clock's.
    ASSERT_TRUE(std::regex_match(written[written.size() - 2], std::regex("Game server heard: [0-9]+ s ago")))
        << written[written.size() - 2];
    written[written.size() - 2] = "Game server heard: ";
    EXPECT_EQ(written, block) << log;
    ASSERT_EQ(run({"wine", control_client, name, "interrogate"}, &said), 0) << said;
    EXPECT_EQ(said.substr(0, said.find('\r')), "state 4 win32 0 service 0");

    // An announcement's cause is logged as the console writes it: without a
    // master.ini it goes to the built-in 127.0.0.1:30483, where nothing
    // listens in this network.
    send_to(server, "answer", ip, 27015);
    const std::string cause = "Cause: master server 127.0.0.1:30483: refused";
    log = wait_log(name, cause + "\r\n", step_bound);
    texts = texts_of(log);
    auto told = std::find(texts.begin(), texts.end(), cause);
    ASSERT_NE(told, texts.end()) << log;
    EXPECT_EQ(*(told - 1), "Server public? No") << log;

    auto stopping = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"wine", "sc", "stop", name}, &said), 0) << said;
    s = wait_state(name, stopped, stop_bound);
    std::cout
        << "STOPPED after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopping).count()
        << " ms (sc stop and the polls of sc query included)\n";
    ASSERT_EQ(s.state, stopped) << s.said;
    EXPECT_EQ(s.win32_exit_code, 0) << s.said;
    EXPECT_EQ(s.service_exit_code, 0) << s.said;
    log = wait_log(name, "Stop: disabled", step_bound);
    EXPECT_NE(log.find("Stop: disabled"), std::string::npos) << "the run did not end before STOPPED:\n" << log;
    // The state folder is the service's working directory: nothing else landed
    // there, and the metrics file went with the service. The stop parked its
    // player in a holder, a copy of the exe in holder\; the ports file stays,
    // for a start soon after that is handed nothing.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(state_folder(name)))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"holder", "ports.dat", "relay.log"}));
    EXPECT_TRUE(end_holder(name)) << "the stop left no holder";
}

// A service that cannot relay ends, STOPPED with the program's exit code as the
// service's own, and its log says why.
TEST_F(WineService, held_external_port_and_bad_address_stop_it_with_their_exit_codes)
{
    struct failure {
        std::string name;
        std::string ip;
        std::string third_word;
        bool port_held;  // by another program
        int exit_code;
        std::vector<std::string> lines;
    };
    const failure cases[] = {
        {"mervyx-held",
         "127.0.5.2",
         "127.0.5.2",
         true,
         1,
         {"Error: init_external_socket: bind: 10048", "Cause: 127.0.5.2:27015 is in use by another program."}},
        {"mervyx-bad", "127.0.5.3", "0.0.0.0", false, 255, {"mervyx: Bad IP. Use #.#.#.# format."}},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.port_held)
            bound_socket(c.ip, 27015);
        create_and_start(c.name, "27016 27015 " + c.third_word);
        service_state s = wait_state(c.name, stopped, start_bound);
        ASSERT_EQ(s.state, stopped) << s.said;
        EXPECT_EQ(s.win32_exit_code, service_specific_error) << s.said;
        EXPECT_EQ(s.service_exit_code, c.exit_code) << s.said;
        std::string log = read_text(state_folder(c.name) + "/relay.log");
        for (const std::string& line : c.lines)
            EXPECT_NE(log.find(" " + line + "\r\n"), std::string::npos) << line << "\n" << log;
    }
}

// Started from cmd.exe, the same exe is the window program, even while a
// service of it runs.
TEST_F(WineService, started_from_cmd_it_is_the_window_program)
{
    const std::string title(window_title);
    create_and_start("mervyx-beside", "27016 27015 127.0.5.4");
    ASSERT_EQ(wait_state("mervyx-beside", running, start_bound).state, running);
    // Ports of its own: Wine binds the service's external socket on every
    // address of the namespace.
    int server = bound_socket("127.0.5.5", 27216);
    // Wine quotes the path, which has a blank, as cmd.exe's user would.
    window_program = spawn({"wine", "cmd", "/c", installed, "27216", "27215", "127.0.5.5"}, dir + "/stdout.txt",
                           dir + "/wine.txt", dir);
    std::optional<datagram> q = receive_while_running(server, start_bound, window_program);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(window_program) << read_text(dir + "/wine.txt");
    std::string window = wait_window(title, start_bound, window_program);
    ASSERT_NE(window, "") << "no window titled " << title << "; " << what_ended(window_program);
    press(window, "Return");
    std::optional<int> code = wait_exit(window_program, step_bound);
    ASSERT_TRUE(code) << "Enter did not end the window program";
    EXPECT_EQ(*code, 0);
    window_program = -1;
    EXPECT_EQ(query_service("mervyx-beside").state, running) << "the window's Exit ended the service";
}

// relay.log at its size less 200 bytes, held open by a log viewer (read and
// write sharing, no delete sharing): the turn-over cannot rename it, and the
// lines go on into relay.log, none lost, nothing wiped. Once the viewer lets
// go, the turn-over tried again a minute later keeps it all in relay.log.1.
TEST_F(WineService, a_log_held_by_a_viewer_loses_no_line_at_its_turn_over)
{
    const std::string ip = "127.0.5.6";
    const std::string name = "mervyx-held-log";
    const std::string folder = state_folder(name);
    run({"wine", "sc", "delete", name});
    fs::remove_all(folder);
    fs::create_directories(folder);
    constexpr size_t log_size = 4u << 20;
    std::string earlier;
    for (int i = 0; earlier.size() + 200 + 2 * 40 < log_size; i++)
        earlier += "2027-01-01 00:00:00 earlier line " + std::to_string(100000 + i) + "\r\n";
    earlier += "2027-01-01 00:00:00 " + std::string(log_size - 200 - earlier.size() - 22, 'x') + "\r\n";
    ASSERT_EQ(earlier.size(), log_size - 200);
    std::ofstream(folder + "/relay.log", std::ios::binary) << earlier;
    pid_t holder = spawn({"wine", log_holder, windows_path(folder + "/relay.log"), windows_path(dir + "/release")},
                         dir + "/holder.txt", dir + "/holder-wine.txt");
    auto end = std::chrono::steady_clock::now() + start_bound;
    while (read_text(dir + "/holder.txt").find("held") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(read_text(dir + "/holder.txt"), "held\r\n") << what_ended(holder) << read_text(dir + "/holder-wine.txt");

    create_and_start(name, "27316 27315 " + ip, true);
    ASSERT_EQ(wait_state(name, running, start_bound).state, running);
    std::string held = wait_log(name, "Start: disabled\r\n", step_bound);
    auto failed = std::chrono::steady_clock::now();
    ASSERT_GT(held.size(), log_size) << "the log stopped short of its size";
    EXPECT_EQ(held.substr(0, earlier.size()), earlier) << "the held log was not kept";
    EXPECT_NE(held.find(" Server public? N/A\r\n", earlier.size()), std::string::npos);
    EXPECT_FALSE(fs::exists(folder + "/relay.log.1"));

    std::ofstream(dir + "/release") << "go";
    std::optional<int> code = wait_exit(holder, step_bound);
    ASSERT_TRUE(code) << "the holder did not let go";
    EXPECT_EQ(*code, 0);
    // Each status block is lines to write: the first a minute after the failed
    // turn-over tries it again.
    std::string said;
    end = std::chrono::steady_clock::now() + 100s;
    while (!fs::exists(folder + "/relay.log.1") && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5s);
        ASSERT_EQ(run({"wine", control_client, name, "paramchange"}, &said), 0) << said;
    }
    ASSERT_TRUE(fs::exists(folder + "/relay.log.1")) << "no turn-over after the viewer let go";
    std::cout << "turned over "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - failed).count()
              << " s after the failed turn-over\n";
    std::string older = read_text(folder + "/relay.log.1");
    EXPECT_EQ(older.substr(0, held.size()), held) << "lines written while held were lost";
    std::string newest = read_text(folder + "/relay.log");
    std::vector<std::string> texts = texts_of(newest);
    ASSERT_FALSE(texts.empty()) << "relay.log was not begun again";
    EXPECT_TRUE(std::find(texts.begin(), texts.end(), "Start: disabled") != texts.end()) << newest;
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("Log: "); }), 0)
        << "lines were left out";
}

}  // namespace
