// The start most end-to-end cases share: the relay's console on an address of
// the case's own, in front of a game-server stand-in, until the run is bound.
#pragma once

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>

// What a case's start changes; the defaults are most cases'.
struct relay_setup {
    bool stand_in = true;                 // a game-server stand-in on the address's server_port
    std::string server_port = "27016";    // the program's first word
    std::string external_port = "27015";  // its second
    start_options options{};
    std::string master_ini{};               // written to the working folder first, when given
    const char* until = "Start: disabled";  // the line waited for (5 s); nullptr: none
};

struct relay_case : ::testing::Test {
    void TearDown() override { end_relay(); }

    // Starts the relay on address, in dir, as setup says; a fatal failure when
    // the stand-in cannot bind or the line does not come.
    void start_relay_at(const std::string& address, const relay_setup& setup = {});
    // Ends the relay by its PID and closes the stand-in; a later start begins afresh.
    void end_relay();

    relay_process relay;
    int server = -1;  // the game-server stand-in, when the start opened one
    std::string ip;
    std::string dir = make_test_dir(case_folder_name());  // the working folder, the case's own
};
