// A public server through build/mervyx: players in game and players joining
// beside server browsers and forged senders, against a game-server stand-in
// that speaks the join handshake (tests/peers/game_server.h). The relay on
// 127.0.8.<n>, its players on the same address, the browsers on 127.0.8.100,
// the forged senders on 127.0.9.1-64.
#include "common/line_prefixes.h"
#include "tests/peers/game_server.h"
#include "tests/peers/public_crowd.h"
#include "tests/support/process.h"
#include "tests/support/relay_case.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

const char no_entries_left[] = "handle_external_to_internal: no internal entries left";
const std::string browser_ip = "127.0.8.100";
const std::string forger_prefix = "127.0.9.";

crowd_plan plan_of(int players, int forgers, int forger_every_ms, crowd_phase phase)
{
    crowd_plan plan;
    plan.players = players;
    plan.forgers = forgers;
    plan.forger_every_ms = forger_every_ms;
    plan.phases = {phase};
    return plan;
}

struct public_e2e : relay_case {

    // The relay on 127.0.8.<n> in front of a stand-in at 30 datagrams a second;
    // the plan's crowd runs while the relay's lines are read, so its pipes never fill.
    crowd_counts run(int n, crowd_plan plan)
    {
        const std::string address = "127.0.8." + std::to_string(n);
        game_server stand_in(address, 27016, plan.rate);
        start_relay_at(address, {.stand_in = false});
        plan.target_ip = ip;
        plan.player_ip = ip;
        plan.browser_ip = browser_ip;
        for (int f = 1; f <= plan.forgers; f++)
            plan.forger_ips.push_back(forger_prefix + std::to_string(f));
        crowd_counts counts;
        std::atomic<bool> done{false};
        std::thread crowd([&] {
            counts = run_crowd(plan, &stand_in);
            done = true;
        });
        while (!done)
            pump(&relay, 100);
        crowd.join();
        pump(&relay, 200);
        return counts;
    }
    // The status block's line that starts with prefix, without its end ("" when there is none).
    std::string status_line(const std::string& prefix)
    {
        size_t at = request_status(&relay, 3000);
        size_t line = at == std::string::npos ? at : relay.err.find("\n" + prefix, at);
        if (line == std::string::npos)
            return "";
        return relay.err.substr(line + 1, relay.err.find_first_of("\r\n", line + 1) - line - 1);
    }
    // The datagrams of new senders dropped for want of an entry: the lines
    // written and those the status block counts as left out.
    unsigned long long refused()
    {
        unsigned long long left_out = 0;
        std::sscanf(status_line("Left out: ").c_str(), "Left out: %llu", &left_out);
        return count_of(relay.out, no_entries_left) + left_out;
    }
    // The Player: lines of the relay's takes from an address.
    size_t takes_from(const std::string& address) { return count_of(relay.err, player_taken_prefix + address + ":"); }
};

TEST_F(public_e2e, players_join_at_once_beside_browsers_and_forged_senders_and_lose_nothing)
{
    crowd_plan plan = plan_of(16, 64, 10000, crowd_phase{60, 10, 5000});
    crowd_counts counts = run(1, plan);
    const phase_counts& p = counts.phases[0];
    // The figures, for a comparison between builds.
    std::printf("joins %d: %d in time, %d after a resend, %d never; queries %ld: %ld answered; "
                "player datagrams %ld: %ld lost, %ld misrouted; forged %ld; datagrams refused %llu; "
                "Player: lines %zu of players, %zu of browsers, %zu of forged senders; player lines in all %zu; %s\n",
                p.joins, p.joins_in_time, p.joins_resent, p.joins_failed, p.queries, p.queries_answered,
                counts.player_datagrams, counts.lost, counts.misrouted, counts.forged, refused(), takes_from(ip),
                takes_from(browser_ip), count_of(relay.err, player_taken_prefix + forger_prefix),
                count_of(relay.err, "\nPlayer"), status_line("Callers: ").c_str());
    ASSERT_TRUE(counts.players_joined);
    EXPECT_GE(p.joins, 11);
    EXPECT_EQ(p.joins_in_time, p.joins) << "every join done within 1 s without a resend";
    EXPECT_EQ(p.queries_answered, p.queries);
    EXPECT_GT(counts.player_datagrams, 16L * 30 * 2 * 55);
    EXPECT_EQ(counts.lost, 0);
    EXPECT_EQ(counts.misrouted, 0);
    EXPECT_EQ(takes_from(browser_ip), 0u);
    EXPECT_EQ(count_of(relay.err, player_taken_prefix + forger_prefix), 0u);
    EXPECT_EQ(takes_from(ip), static_cast<size_t>(plan.players + p.joins_in_time + p.joins_resent));
}

// Forged senders that never stop keep the callers' entries busy; no player's
// entry is ever given to them.
TEST_F(public_e2e, forged_senders_every_second_take_nothing_from_players_in_game)
{
    crowd_counts counts = run(2, plan_of(16, 64, 1000, crowd_phase{10, 0, 0}));
    ASSERT_TRUE(counts.players_joined);
    EXPECT_GE(counts.forged, 64 * 9);
    EXPECT_GT(counts.player_datagrams, 16L * 30 * 2 * 9);
    EXPECT_EQ(counts.lost, 0);
    EXPECT_EQ(counts.misrouted, 0);
    EXPECT_EQ(count_of(relay.err, player_taken_prefix + forger_prefix), 0u);
}

TEST_F(public_e2e, a_full_table_of_players_refuses_a_joiner_with_the_no_entries_line)
{
    crowd_counts counts = run(3, plan_of(64, 0, 0, crowd_phase{3, 0, 1000}));
    ASSERT_TRUE(counts.players_joined);
    EXPECT_EQ(counts.phases[0].joins, 1);
    EXPECT_EQ(counts.phases[0].joins_failed, 1);
    EXPECT_GE(count_of(relay.out, no_entries_left), 1u);
    EXPECT_EQ(counts.lost, 0);
    EXPECT_EQ(counts.misrouted, 0);
    EXPECT_EQ(takes_from(ip), 64u);
}

}  // namespace
