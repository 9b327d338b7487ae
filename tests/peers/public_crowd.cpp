#include "tests/peers/public_crowd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::int64_t second_us = 1000000;
constexpr std::int64_t join_in_time_us = second_us;  // a join done within this, unsent again, is in time
constexpr std::int64_t resend_us = 3 * second_us;    // a client sends a step again only after this
constexpr int resends_at_most = 2;                   // and then gives up
constexpr std::int64_t answer_wait_us = 2 * second_us;
constexpr std::int64_t settle_us = second_us / 2;
constexpr std::int64_t join_players_us = 15 * second_us;  // the players' own joins take at most this
constexpr std::int64_t wait_cap_us = 5000;                // the loop looks at every deadline at least this often
constexpr int client_buffer = 256 * 1024;
const std::string junk = "junk from a forged address";

enum class kind { joiner, player, browser, forger };

struct client {
    int fd = -1;
    kind k = kind::joiner;
    std::string name;
    std::int64_t due_us = 0;      // the next send
    std::int64_t started_us = 0;  // the join's or the query's start
    std::int64_t step_us = 0;     // when the join's last step was sent
    int step = 0;                 // 0: waiting for the challenge, 1: for the accept
    std::string connect;          // the connect step, once the challenge came
    int resends = 0;
    int phase = -1;  // the phase its join or query counts in (-1: the players' own joins)
    int parts = 0;   // answer parts a browser got
    std::uint32_t next_seq = 1;
    long sent = 0;
    long received = 0;
};

struct crowd {
    const crowd_plan* plan;
    game_server* server;
    crowd_counts counts;
    std::vector<client> clients;
    clock_type::time_point start = clock_type::now();
    int joined = 0;  // players' names given so far
    std::vector<std::int64_t> phase_start_us;

    std::int64_t now() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - start).count();
    }
};

void send_to_target(crowd* c, client* cl, const std::string& data)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(c->plan->target_port);
    inet_pton(AF_INET, c->plan->target_ip.c_str(), &sa.sin_addr);
    sendto(cl->fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    c->counts.datagrams_through++;
}

void drop(client* cl)
{
    close(cl->fd);
    cl->fd = -1;
}

void send_step(crowd* c, client* cl, std::int64_t now)
{
    send_to_target(c, cl, cl->step == 0 ? std::string(handshake_getchallenge) : cl->connect);
    cl->step_us = now;
}

void start_join(crowd* c, int phase, std::int64_t now)
{
    client cl;
    cl.fd = bind_udp(c->plan->player_ip, 0, client_buffer);
    if (cl.fd < 0)
        std::abort();
    cl.name = "player " + std::to_string(++c->joined) + " of " + c->plan->player_ip;
    cl.started_us = now;
    cl.phase = phase;
    if (phase >= 0)
        c->counts.phases[static_cast<size_t>(phase)].joins++;
    send_step(c, &cl, now);
    c->clients.push_back(cl);
}

void start_browser(crowd* c, int phase, std::int64_t now)
{
    client cl;
    cl.k = kind::browser;
    cl.fd = bind_udp(c->plan->browser_ip, 0, client_buffer);
    if (cl.fd < 0)
        std::abort();
    cl.started_us = now;
    cl.phase = phase;
    c->counts.phases[static_cast<size_t>(phase)].queries++;
    send_to_target(c, &cl, std::string(details_query));
    c->clients.push_back(cl);
}

void start_forgers(crowd* c)
{
    const std::vector<std::string>& ips = c->plan->forger_ips;
    for (int n = 0; n < c->plan->forgers; n++) {
        client cl;
        cl.k = kind::forger;
        cl.fd = bind_udp(ips[static_cast<size_t>(n) % ips.size()], 0, client_buffer);
        if (cl.fd < 0)
            std::abort();
        cl.due_us = c->now() + std::int64_t{c->plan->forger_every_ms} * 1000 * n / c->plan->forgers;
        c->clients.push_back(cl);
    }
}

// A join's end: in time, after a resend, or never; the phase's first refusal.
void end_join(crowd* c, client* cl, bool accepted, std::int64_t now)
{
    bool in_time = accepted && cl->resends == 0 && now - cl->started_us <= join_in_time_us;
    if (cl->phase >= 0) {
        phase_counts& p = c->counts.phases[static_cast<size_t>(cl->phase)];
        (in_time ? p.joins_in_time : accepted ? p.joins_resent : p.joins_failed)++;
        int at_ms = static_cast<int>((cl->started_us - c->phase_start_us[static_cast<size_t>(cl->phase)]) / 1000);
        if (!in_time && (p.first_refused_ms < 0 || at_ms < p.first_refused_ms))
            p.first_refused_ms = at_ms;
    }
    if (!accepted || (cl->phase >= 0 && !c->plan->phases[static_cast<size_t>(cl->phase)].joiners_stay)) {
        drop(cl);
        return;
    }
    cl->k = kind::player;
    cl->due_us = now;
}

void take(crowd* c, client* cl, const std::string& got, std::int64_t now)
{
    c->counts.datagrams_through++;
    bool own_in_game = !is_connectionless(got.data(), static_cast<int>(got.size())) && got.size() >= 5 &&
                       got.compare(4, std::string::npos, cl->name) == 0;
    if (cl->k == kind::player || (cl->k == kind::joiner && cl->step == 1 && own_in_game)) {
        if (own_in_game)
            cl->received++;
        else if (got != handshake_accept)
            c->counts.misrouted++;
        if (cl->k == kind::joiner && got == handshake_accept)
            end_join(c, cl, true, now);
        return;
    }
    if (cl->k == kind::joiner && cl->step == 0 &&
        got.compare(0, handshake_challenge.size(), handshake_challenge) == 0) {
        cl->step = 1;
        cl->connect = std::string(handshake_connect) + got.substr(handshake_challenge.size()) + " " + cl->name;
        send_step(c, cl, now);
    } else if (cl->k == kind::joiner && cl->step == 1 && got == handshake_accept) {
        end_join(c, cl, true, now);
    } else if (cl->k == kind::browser && got.compare(0, split_reply_head.size(), split_reply_head) == 0) {
        if (++cl->parts == 2) {
            c->counts.phases[static_cast<size_t>(cl->phase)].queries_answered++;
            drop(cl);
        }
    } else {
        c->counts.misrouted++;
    }
}

void receive_all(crowd* c, std::int64_t wait_us)
{
    std::vector<pollfd> fds;
    for (const client& cl : c->clients)
        fds.push_back(pollfd{cl.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), static_cast<int>((wait_us + 999) / 1000)) <= 0)
        return;
    char buf[game_server_max_datagram];
    for (size_t i = 0; i < fds.size(); i++) {
        if (!(fds[i].revents & POLLIN))
            continue;
        ssize_t n;
        while (c->clients[i].fd >= 0 && (n = recv(c->clients[i].fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0)
            take(c, &c->clients[i], std::string(buf, static_cast<size_t>(n)), c->now());
    }
}

// The sends and deadlines due by now; sending stops once the run is over.
void act(crowd* c, std::int64_t now, bool sending)
{
    std::int64_t period = second_us / c->plan->rate;
    for (client& cl : c->clients) {
        if (cl.fd < 0)
            continue;
        if (cl.k == kind::player && sending && now >= cl.due_us) {
            send_to_target(c, &cl, in_game_datagram(cl.next_seq++, cl.name));
            cl.sent++;
            cl.due_us += period;
        } else if (cl.k == kind::forger && sending && now >= cl.due_us) {
            send_to_target(c, &cl, junk);
            c->counts.forged++;
            cl.due_us += std::int64_t{c->plan->forger_every_ms} * 1000;
        } else if (cl.k == kind::joiner && now - cl.step_us >= resend_us) {
            if (cl.resends == resends_at_most) {
                end_join(c, &cl, false, now);
            } else {
                cl.resends++;
                send_step(c, &cl, now);
            }
        } else if (cl.k == kind::browser && now - cl.started_us >= answer_wait_us) {
            drop(&cl);
        }
    }
    c->clients.erase(std::remove_if(c->clients.begin(), c->clients.end(), [](const client& cl) { return cl.fd < 0; }),
                     c->clients.end());
}

// A join is under way until the player has had its first in-game datagram:
// only then is it in game, for the relay too.
bool joins_under_way(const crowd& c)
{
    return std::any_of(c.clients.begin(), c.clients.end(), [](const client& cl) {
        return cl.k == kind::joiner || (cl.k == kind::player && cl.received == 0);
    });
}

void run_phase(crowd* c, int index)
{
    const crowd_phase& phase = c->plan->phases[static_cast<size_t>(index)];
    std::int64_t begin = c->now();
    c->phase_start_us.push_back(begin);
    std::int64_t end = begin + phase.seconds * second_us;
    // No join starts in the last two seconds, so each ends within the phase or soon after.
    std::int64_t last_join = end - 2 * second_us;
    std::int64_t next_browser = begin;
    std::int64_t next_join = begin;
    for (std::int64_t now = begin; now < end; now = c->now()) {
        while (phase.browsers_per_second > 0 && now >= next_browser) {
            start_browser(c, index, now);
            next_browser += static_cast<std::int64_t>(second_us / phase.browsers_per_second);
        }
        if (phase.join_every_ms > 0 && now >= next_join && now < last_join) {
            start_join(c, index, now);
            next_join += std::int64_t{phase.join_every_ms} * 1000;
        }
        act(c, now, true);
        receive_all(c, wait_cap_us);
    }
}

// Runs on until the time or, when joins_only, until no join is under way.
void settle(crowd* c, std::int64_t until, bool sending, bool joins_only)
{
    for (std::int64_t now = c->now(); now < until && (!joins_only || joins_under_way(*c)); now = c->now()) {
        act(c, now, sending);
        receive_all(c, std::min(wait_cap_us, until - now));
    }
}

}  // namespace

crowd_counts run_crowd(const crowd_plan& plan, game_server* server)
{
    crowd c{&plan, server, {}, {}, clock_type::now(), 0, {}};
    c.counts.phases.resize(plan.phases.size());
    server->set_sending(true);
    for (int i = 0; i < plan.players; i++)
        start_join(&c, -1, c.now());
    settle(&c, c.now() + join_players_us, true, true);
    c.counts.players_joined = !joins_under_way(c) && static_cast<int>(c.clients.size()) == plan.players;
    start_forgers(&c);
    for (size_t i = 0; i < plan.phases.size(); i++)
        run_phase(&c, static_cast<int>(i));
    // The joins under way end, as do the queries; then nothing more is sent.
    settle(&c, c.now() + resend_us * (resends_at_most + 1), true, true);
    server->set_sending(false);
    settle(&c, c.now() + settle_us, false, false);
    for (client& cl : c.clients) {
        if (cl.k == kind::player) {
            session_counts s = server->counts_of(cl.name);
            c.counts.player_datagrams += cl.sent + s.sent;
            c.counts.lost += (cl.sent - s.received) + (s.sent - cl.received);
            c.counts.misrouted += s.misrouted;
        }
        close(cl.fd);
    }
    return c.counts;
}
