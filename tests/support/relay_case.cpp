// The end-to-end cases' shared start of the relay.
#include "tests/support/relay_case.h"

#include "tests/peers/work_dir.h"
#include "tests/support/udp.h"

void relay_case::start_relay_at(const std::string& address, const relay_setup& setup)
{
    ip = address;
    if (!setup.master_ini.empty())
        write_whole_file((dir + "/master.ini").c_str(), setup.master_ini);
    if (setup.stand_in) {
        server = udp_open(ip, static_cast<std::uint16_t>(std::stoi(setup.server_port)));
        ASSERT_GE(server, 0) << ip << ":" << setup.server_port;
    }
    start_relay_with(&relay, {setup.server_port, setup.external_port, ip}, dir, setup.options);
    if (setup.until) {
        ASSERT_TRUE(wait_err_line(&relay, setup.until, 5000)) << relay.err;
    }
}

void relay_case::end_relay()
{
    stop_relay(&relay);
    relay = relay_process{};
    fd_close(server);
    // With -1 a second call, such as TearDown's after a test's own, closes no descriptor that has
    // since been given to something else.
    server = -1;
}
