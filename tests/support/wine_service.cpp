// The Windows service's helpers under Wine: see wine_service.h.
#include "tests/support/wine_service.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

// Drives a Windows service through Wine's command-line tools and reads back what it reports. A
// test case installs the program, then creates and starts services, whose names collect in
// services so that TearDown can stop and delete each one. In between, tests poll sc's answers or
// the relay.log in the service's state folder, both against a steady-clock deadline.
const std::string installed = "C:\\Program Files\\mervyx\\mervyx.exe";

namespace {

int field_of(const std::string& text, const std::string& name)
{
    std::smatch m;
    // The first match counts: "STATE : 4 RUNNING" gives 4. Text without the field, such as sc's
    // error for an unknown service, gives -1.
    if (!std::regex_search(text, m, std::regex(name + R"(\s*:\s*(\d+))")))
        return -1;
    return std::stoi(m[1]);
}

}  // namespace

std::vector<std::string> texts_of(const std::string& log)
{
    std::vector<std::string> texts;
    std::istringstream lines(log);
    // For a 26-character line, stamp and CR included, this takes 5 characters from offset 20. A
    // line of 20 characters or fewer still adds an empty entry, so indexes match the log's lines.
    for (std::string line; std::getline(lines, line);)
        texts.push_back(line.substr(std::min<size_t>(20, line.size()), line.size() > 20 ? line.size() - 21 : 0));
    return texts;
}

service_state query_service(const std::string& name)
{
    service_state s;
    run({"wine", "sc", "query", name}, &s.said);
    s.state = field_of(s.said, "STATE");
    s.win32_exit_code = field_of(s.said, "WIN32_EXIT_CODE");
    s.service_exit_code = field_of(s.said, "SERVICE_EXIT_CODE");
    return s;
}

service_state wait_state(const std::string& name, int state, std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    service_state s;
    // The query comes before the deadline check, so even a zero bound gets one answer.
    do {
        s = query_service(name);
        if (s.state == state)
            break;
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < end);
    return s;
}

std::string state_folder(const std::string& name) { return drive_c("C:\\ProgramData\\mervyx\\" + name); }

std::string wait_log(const std::string& name, const std::string& text, std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    std::string log;
    while ((log = read_text(state_folder(name) + "/relay.log")).find(text) == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    return log;
}

bool end_holder(const std::string& name)
{
    bool found = false;
    std::error_code error;
    // With the error_code overload a missing holder folder yields no entries, and the result is
    // false.
    for (const auto& entry : fs::directory_iterator(state_folder(name) + "/holder", error)) {
        std::string copy = entry.path().filename().string();
        // run stands left of || so that taskkill goes to every entry, even after one has
        // succeeded.
        found = run({"wine", "taskkill", "/f", "/im", copy}) == 0 || found;
    }
    return found;
}

void wine_service_case::install(const std::string& program)
{
    if (!the_session.ready)
        return;
    // In the foreground, so it is a child of the test and ends with it however
    // the test ends (the session's end also ends it: wineserver -k).
    spawn({"wineserver", "-f", "-p"});
    fs::create_directories(drive_c("C:\\Program Files\\mervyx"));
    // Without overwrite_existing, a copy left by an earlier install would make copy_file throw.
    fs::copy_file(program, drive_c(installed), fs::copy_options::overwrite_existing);
}

void wine_service_case::TearDown()
{
    for (const std::string& name : services) {
        run({"wine", "sc", "stop", name});
        // The wait lets the service reach STOPPED before its deletion, for up to stop_bound.
        wait_state(name, stopped, stop_bound);
        run({"wine", "sc", "delete", name});
        // A stop parks the players' ports for 60 s: the next case's are free at once.
        end_holder(name);
    }
    wine_case::TearDown();
}

void wine_service_case::create_and_start(const std::string& name, const std::string& words, bool keep_folder)
{
    run({"wine", "sc", "delete", name});
    // A log left in the folder could satisfy wait_log with an earlier run's text.
    if (!keep_folder)
        fs::remove_all(state_folder(name));
    std::string said;
    ASSERT_EQ(run({"wine", "sc", "create", name, "binPath=", "\"" + installed + "\" " + words}, &said), 0) << said;
    // Recorded before the start, so TearDown also removes a service that was created but failed to
    // start.
    services.push_back(name);
    ASSERT_EQ(run({"wine", "sc", "start", name}, &said), 0) << said;
}
