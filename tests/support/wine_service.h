// A Windows service of the program under Wine, as a host runs it: installed
// in Program Files of the session's prefix, created, started and stopped with
// Wine's sc, its lines in relay.log of its state folder. The session holds a
// persistent Wine server throughout: Debian's wineserver ends its services
// when the last ordinary Wine process exits.
#pragma once

#include "tests/support/wine.h"

#include <string>
#include <vector>

extern const std::string installed_program;  // C:\Program Files\mervyx\mervyx.exe
constexpr auto stop_bound = 10s;             // a pass waits 3 s; Wine's sc and services.exe take the rest

// What `sc query` says of a service: its state and the two exit codes.
struct service_state {
    int state = -1;  // 1 STOPPED, 2 START_PENDING, 3 STOP_PENDING, 4 RUNNING; -1 unknown
    int win32_exit_code = -1;
    int service_exit_code = -1;
    std::string said;
};
constexpr int stopped = 1;
constexpr int running = 4;

service_state query_service(const std::string& name);
// Polls until the service is in state, within bound: the last answer either way.
service_state wait_state(const std::string& name, int state, std::chrono::milliseconds bound);

// A case with services: those it created are stopped and deleted at its end.
class wine_service_case : public wine_case {
  protected:
    // For SetUpTestSuite: the session's Wine server, kept while no Wine program
    // runs, and program installed as installed_program.
    static void set_up_session(const std::string& program);
    void TearDown() override;

    // Creates and starts a service of the installed program with binPath's
    // words after the program's path, quoted as a path with a blank must be.
    // A service of that name left from an earlier run goes first, with its
    // folder unless the case has laid that out already.
    void create_and_start(const std::string& name, const std::string& words, bool keep_folder = false);
    // ProgramData\mervyx\<name> on the prefix's drive.
    static std::string state_folder(const std::string& name);
    // Waits until the service's log holds text: the whole log either way.
    std::string wait_log(const std::string& name, const std::string& text, std::chrono::milliseconds bound);

    std::vector<std::string> services;
};
