// A public game server in front of a target: the tests' stand-in and its crowd
// (tests/peers) in one process; bench/README.md says what each mode measures.
//
//   bench_public public <target ip> <port> <server ip> <player ip> <browser ip> <forger ip> <seconds> [pid ...]
//     16 players in game at 30 datagrams a second each way, 10 new server
//     browsers a second, 64 forged senders (ports of one address) each sending
//     junk every 10 s, and a joining player every 5 s who stays in game; prints
//       joins=<n> joins_refused=<not done within 1 s without a resend>
//       queries=<n> unanswered=<n> lost=<n> misrouted=<n> datagrams=<n>
//       cpu_s=<s> cpu_per_million=<CPU-s per million datagrams forwarded>
//     with the CPU time of the pids and their descendants over the run.
//
//   bench_public ceiling <target ip> <port> <server ip> <player ip> <browser ip> <forger ip> <seconds>
//     32 players in game; then stretches of <seconds> at rising rates of
//     newcomers (2 joining players a second, who leave at the accept, so
//     that 32 players stay in game, and the rest server browsers); prints
//       ceiling=<the first rate at which a join was refused, or 0: none>
//       refused=<rate>:<joins refused>/<joins>,...
// The stand-in listens on <server ip>:27016.
#include "bench/cpu.h"
#include "tests/peers/game_server.h"
#include "tests/peers/public_crowd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t server_port = 27016;
constexpr int ceiling_rates[] = {8, 16, 24, 28, 32, 36, 40, 48, 64};
constexpr double joins_per_second = 2;

int joins_refused(const phase_counts& p) { return p.joins - p.joins_in_time; }

int run_public(const crowd_plan& base, int seconds, const std::vector<int>& pids, game_server* server)
{
    crowd_plan plan = base;
    plan.players = 16;
    plan.forgers = 64;
    plan.forger_every_ms = 10000;
    plan.phases = {crowd_phase{seconds, 10, 5000}};
    double cpu0 = cpu_of(pids);
    crowd_counts c = run_crowd(plan, server);
    double cpu = cpu_of(pids) - cpu0;
    const phase_counts& p = c.phases[0];
    double per_million = c.datagrams_through > 0 && !pids.empty() ? cpu / c.datagrams_through * 1e6 : 0;
    std::printf("joins=%d joins_refused=%d queries=%ld unanswered=%ld lost=%ld misrouted=%ld datagrams=%ld "
                "cpu_s=%.3f cpu_per_million=%.2f players_joined=%d\n",
                p.joins, joins_refused(p), p.queries, p.queries - p.queries_answered, c.lost, c.misrouted,
                c.datagrams_through, cpu, per_million, c.players_joined ? 1 : 0);
    return c.players_joined ? 0 : 1;
}

int run_ceiling(const crowd_plan& base, int seconds, game_server* server)
{
    crowd_plan plan = base;
    plan.players = 32;
    for (int rate : ceiling_rates)
        plan.phases.push_back(
            crowd_phase{seconds, rate - joins_per_second, static_cast<int>(1000 / joins_per_second), false});
    crowd_counts c = run_crowd(plan, server);
    int ceiling = 0;
    std::string refused;
    for (size_t i = 0; i < c.phases.size(); i++) {
        if (ceiling == 0 && joins_refused(c.phases[i]) > 0)
            ceiling = ceiling_rates[i];
        refused += (i ? "," : "") + std::to_string(ceiling_rates[i]) + ":" +
                   std::to_string(joins_refused(c.phases[i])) + "/" + std::to_string(c.phases[i].joins);
    }
    std::printf("ceiling=%d refused=%s players_joined=%d\n", ceiling, refused.c_str(), c.players_joined ? 1 : 0);
    return c.players_joined ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 9 || (std::strcmp(argv[1], "public") != 0 && std::strcmp(argv[1], "ceiling") != 0)) {
        std::fprintf(stderr, "usage: bench_public public|ceiling <target ip> <port> <server ip> <player ip> "
                             "<browser ip> <forger ip> <seconds> [pid ...]\n");
        return 2;
    }
    crowd_plan plan;
    plan.target_ip = argv[2];
    plan.target_port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    plan.player_ip = argv[5];
    plan.browser_ip = argv[6];
    plan.forger_ips = {argv[7]};
    int seconds = std::atoi(argv[8]);
    std::vector<int> pids;
    for (int i = 9; i < argc; i++)
        pids.push_back(std::atoi(argv[i]));
    game_server server(argv[4], server_port, plan.rate);
    if (std::strcmp(argv[1], "public") == 0)
        return run_public(plan, seconds, pids, &server);
    return run_ceiling(plan, seconds, &server);
}
