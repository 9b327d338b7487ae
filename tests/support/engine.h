// Setting the engine's process-wide state up for in-process tests.
#pragma once

#include "platform/net.h"
#include "tests/peers/tcp_peer.h"
#include "tests/peers/work_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ip:port in the platform's form.
ipv4_address test_address(const std::string& ip, std::uint16_t port);
// The game server on ip:27016 and the external address on ip:27015; every entry freed
// without a close, the rests and the lines' seconds cleared.
void place_relay(const std::string& ip);
// Frees every entry, closing the sockets of those in use.
void free_all_entries();
// Waits until no announcement is asked for or under way, at most ms: true when none is.
bool wait_for_announcements(int ms = 10000);

// A working folder whose master.ini names a master server stand-in on the test's address
// and web locations without "/", so that an announcement reaches nothing else.
class announce_isolation {
  public:
    explicit announce_isolation(const std::string& ip);
    announce_isolation(const announce_isolation&) = delete;
    announce_isolation& operator=(const announce_isolation&) = delete;

    // A new stand-in with these replies, one per connection in turn (a later
    // connection is read and closed without one), named in master.ini.
    void serve_master(std::vector<peer_reply> replies);
    tcp_peer& master() { return *master_; }
    const std::string& folder() const { return dir_.path(); }

  private:
    std::string ip_;
    work_dir dir_;
    std::unique_ptr<tcp_peer> master_;
};

// The in-process engine tests' fixture: the recording front-end, the clock held, the relay
// placed on ip and a run begun; TearDown undoes each of them.
class engine_test : public ::testing::Test {
  protected:
    engine_test(std::string ip, std::int32_t start_seconds);
    void SetUp() override;
    void TearDown() override;
    // Opens the external socket on ip:27015 as a run's set-up does.
    void open_external_socket();
    // The same, and the game-server stand-in on ip:27016 (server), which
    // TearDown closes.
    void open_external_and_server();

    const std::string here;
    int server = -1;
    std::unique_ptr<announce_isolation> isolation;

  private:
    std::int32_t start_seconds_;
};
