// What the tests of the Windows service under Wine share: sc's answers, the
// service's state folder and log, and a case that creates services of the
// installed program and ends them (and their holders) when it ends. The test
// program holds a persistent Wine server throughout: Debian's wineserver ends
// its services when the last ordinary Wine process exits.
#pragma once

#include "tests/support/wine.h"

#include <string>
#include <vector>

// What `sc query` says of a service: its state and the two exit codes.
struct service_state {
    int state = -1;  // 1 STOPPED, 2 START_PENDING, 3 STOP_PENDING, 4 RUNNING; -1 unknown
    int win32_exit_code = -1;
    int service_exit_code = -1;
    std::string said;
};

constexpr int stopped = 1;
constexpr int running = 4;
constexpr auto stop_bound = 10s;     // a pass waits 3 s; Wine's sc and services.exe take the rest
extern const std::string installed;  // C:\Program Files\mervyx\mervyx.exe

service_state query_service(const std::string& name);
// Polls until the service is in state, within bound: the last answer either way.
service_state wait_state(const std::string& name, int state, std::chrono::milliseconds bound);
std::string state_folder(const std::string& name);
// The log's lines without their stamps ("YYYY-MM-DD hh:mm:ss ") and CR LF.
std::vector<std::string> texts_of(const std::string& log);
// Waits until the service's log holds text: the whole log either way.
std::string wait_log(const std::string& name, const std::string& text, std::chrono::milliseconds bound);
// Ends the holder that a stop of the service left (taskkill, as an operator
// frees the ports at once): whether one was there.
bool end_holder(const std::string& name);

class wine_service_case : public wine_case {
  protected:
    // The session's server, and program installed as installed.
    static void install(const std::string& program);
    void TearDown() override;
    // Creates and starts a service of the installed program with binPath's
    // words after the program's path, quoted as a path with a blank must be.
    // A service of that name left from an earlier run goes first, with its
    // folder unless the case has laid that out already.
    void create_and_start(const std::string& name, const std::string& words, bool keep_folder = false);

    std::vector<std::string> services;
};
