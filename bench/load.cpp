// The load generator of the benchmarks: players that send datagrams to a target
// (a relay, or the echo itself) and wait for them to come back.
//
//   bench_load [--pace=<per s>] <target ip> <port> <bind ip> <players>
//              <in flight> <bytes> <warm-up s> <measure s> <threads> [pid ...]
//
// What it measures is in bench/README.md. A player opens its window only at its first
// answer, so that a relay sees one new peer at a time, not a burst.
//
// Datagram layout (the rest up to <bytes> is filler):
//
//   offset 0   4 bytes  player number
//   offset 4   4 bytes  sequence number within the player
//   offset 8   8 bytes  send time, ns of CLOCK_MONOTONIC
//
// One line of results on standard output:
//
//   rtps=<round trips/s> rtts=<n> lost=<n> sent=<n> p50_us=<x> p99_us=<x>
//   cpu_s=<x> cpu_per_million=<CPU-s per million datagrams forwarded>
//   cores=<CPU-s per second of the measurement>
#include "bench/cpu.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int max_window = 64;
constexpr int max_bytes = 1400;
constexpr std::int64_t loss_timeout_ns = 500'000'000;
constexpr std::int64_t drain_ns = 300'000'000;
constexpr size_t max_samples = 4'000'000;  // bounded memory for the latencies

struct slot {
    std::uint32_t seq;
    std::int64_t sent_ns;  // 0: free
};

struct player {
    int sock;
    std::uint32_t id;
    std::uint32_t next_seq;
    int window;                 // 1 until the first answer, then the full window
    std::int64_t next_send_ns;  // paced: when the next datagram is due
    slot slots[max_window];
};

struct worker {
    std::vector<player*> players;
    std::vector<std::uint32_t> samples;  // round trips of the measurement, ns
    long rtts_measured = 0;
    long sent = 0;
    long answered = 0;
    long lost_by_timeout = 0;
    long still_out = 0;
    pthread_t thread{};
};

sockaddr_in target{};
sockaddr_in local{};
int full_window;
int datagram_bytes;
std::int64_t pace_interval_ns;  // 0: keep the window full instead
std::int64_t start_ns, measure_from_ns, measure_to_ns, stop_ns;

std::int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void send_datagram(worker* w, player* p, slot* sl)
{
    unsigned char buf[max_bytes] = {};
    sl->seq = p->next_seq++;
    sl->sent_ns = now_ns();
    std::memcpy(buf, &p->id, 4);
    std::memcpy(buf + 4, &sl->seq, 4);
    std::memcpy(buf + 8, &sl->sent_ns, 8);
    // A refused send (nothing listens yet) is a datagram lost like any other.
    (void)send(p->sock, buf, static_cast<size_t>(datagram_bytes), MSG_DONTWAIT);
    w->sent++;
}

void fill_window(worker* w, player* p, std::int64_t t)
{
    if (t >= stop_ns || pace_interval_ns > 0)
        return;
    for (int i = 0; i < p->window; i++)
        if (p->slots[i].sent_ns == 0)
            send_datagram(w, p, &p->slots[i]);
}

void take_answer(worker* w, player* p, const unsigned char* buf, ssize_t n)
{
    if (n < 16)
        return;
    std::uint32_t id, seq;
    std::memcpy(&id, buf, 4);
    std::memcpy(&seq, buf + 4, 4);
    if (id != p->id)
        return;
    for (int i = 0; i < p->window; i++) {
        slot* sl = &p->slots[i];
        if (sl->sent_ns == 0 || sl->seq != seq)
            continue;
        std::int64_t t = now_ns();
        w->answered++;
        if (sl->sent_ns >= measure_from_ns && t <= measure_to_ns) {
            w->rtts_measured++;
            if (w->samples.size() < w->samples.capacity())
                w->samples.push_back(static_cast<std::uint32_t>(std::min<std::int64_t>(t - sl->sent_ns, UINT32_MAX)));
        }
        sl->sent_ns = 0;
        p->window = full_window;
        fill_window(w, p, t);
        return;
    }
    // A late answer to a datagram already counted as lost: ignored.
}

void drain_socket(worker* w, player* p)
{
    unsigned char buf[max_bytes];
    for (;;) {
        ssize_t n = recv(p->sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            continue;  // ECONNREFUSED from an earlier send: go on
        }
        take_answer(w, p, buf, n);
    }
}

void expire_slots(worker* w, player* p, std::int64_t t)
{
    for (int i = 0; i < p->window; i++) {
        slot* sl = &p->slots[i];
        if (sl->sent_ns != 0 && t - sl->sent_ns > loss_timeout_ns) {
            w->lost_by_timeout++;
            sl->sent_ns = 0;
        }
    }
    fill_window(w, p, t);
}

// Paced: sends what is due by t into a free slot (none free: that datagram is
// skipped, and the ones under way will count as lost). Gives the next due time.
std::int64_t send_due(worker* w, std::int64_t t)
{
    std::int64_t next = stop_ns;
    for (player* p : w->players) {
        while (p->next_send_ns <= t && p->next_send_ns < stop_ns) {
            for (int i = 0; i < full_window; i++)
                if (p->slots[i].sent_ns == 0) {
                    send_datagram(w, p, &p->slots[i]);
                    break;
                }
            p->next_send_ns += pace_interval_ns;
        }
        next = std::min(next, p->next_send_ns);
    }
    return next;
}

void* worker_thread(void* arg)
{
    auto* w = static_cast<worker*>(arg);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (player* p : w->players) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = p;
        epoll_ctl(ep, EPOLL_CTL_ADD, p->sock, &ev);
    }
    for (player* p : w->players)
        fill_window(w, p, now_ns());
    std::int64_t next_expiry = now_ns() + loss_timeout_ns / 5;
    epoll_event evs[64];
    for (;;) {
        std::int64_t t = now_ns();
        if (t >= stop_ns + drain_ns)
            break;
        // Paced: wake for the next due send, to the microsecond.
        timespec wait{0, 20'000'000};
        if (pace_interval_ns > 0) {
            std::int64_t due = send_due(w, t) - now_ns();
            due = std::clamp<std::int64_t>(due, 0, 20'000'000);
            wait = timespec{0, static_cast<long>(due)};
        }
        int n = epoll_pwait2(ep, evs, 64, &wait, nullptr);
        for (int i = 0; i < n; i++)
            drain_socket(w, static_cast<player*>(evs[i].data.ptr));
        t = now_ns();
        if (t >= next_expiry) {
            for (player* p : w->players)
                expire_slots(w, p, t);
            next_expiry = t + loss_timeout_ns / 5;
        }
    }
    for (player* p : w->players)
        for (int i = 0; i < p->window; i++)
            if (p->slots[i].sent_ns != 0)
                w->still_out++;
    close(ep);
    return nullptr;
}

void sleep_until(std::int64_t t)
{
    timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

bool parse_ip(const char* text, sockaddr_in* sa)
{
    sa->sin_family = AF_INET;
    return inet_pton(AF_INET, text, &sa->sin_addr) == 1;
}

}  // namespace

int main(int argc, char** argv)
{
    double pace = 0;
    if (argc > 1 && std::strncmp(argv[1], "--pace=", 7) == 0) {
        pace = std::atof(argv[1] + 7);
        argv++;
        argc--;
    }
    if (argc < 10) {
        std::fprintf(stderr,
                     "usage: bench_load [--pace=<per s>] <target ip> <port> <bind ip> <players> <in flight> <bytes> "
                     "<warm-up s> <measure s> <threads> [pid ...]\n");
        return 2;
    }
    if (!parse_ip(argv[1], &target) || !parse_ip(argv[3], &local)) {
        std::fprintf(stderr, "bench_load: bad address\n");
        return 2;
    }
    target.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    int players = std::clamp(std::atoi(argv[4]), 1, 1000);
    full_window = std::clamp(std::atoi(argv[5]), 1, max_window);
    datagram_bytes = std::clamp(std::atoi(argv[6]), 16, max_bytes);
    double warmup = std::atof(argv[7]);
    double measure = std::atof(argv[8]);
    int threads = std::clamp(std::atoi(argv[9]), 1, players);
    std::vector<int> pids;
    for (int i = 10; i < argc; i++)
        pids.push_back(std::atoi(argv[i]));

    if (pace > 0)
        pace_interval_ns = static_cast<std::int64_t>(1e9 / pace);
    std::vector<player> ps(static_cast<size_t>(players));
    for (int i = 0; i < players; i++) {
        player& p = ps[static_cast<size_t>(i)];
        p = player{};
        p.id = static_cast<std::uint32_t>(i);
        p.window = pace > 0 ? full_window : 1;
        p.sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int big = 1 << 20;
        setsockopt(p.sock, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        if (p.sock < 0 || bind(p.sock, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
            connect(p.sock, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0) {
            std::fprintf(stderr, "bench_load: socket set-up: %s\n", std::strerror(errno));
            return 1;
        }
    }
    std::vector<worker> ws(static_cast<size_t>(threads));
    for (int i = 0; i < players; i++)
        ws[static_cast<size_t>(i % threads)].players.push_back(&ps[static_cast<size_t>(i)]);
    for (worker& w : ws)
        w.samples.reserve(max_samples / static_cast<size_t>(threads));

    start_ns = now_ns();
    for (int i = 0; i < players; i++)
        ps[static_cast<size_t>(i)].next_send_ns = start_ns + pace_interval_ns * i / players;
    measure_from_ns = start_ns + static_cast<std::int64_t>(warmup * 1e9);
    measure_to_ns = measure_from_ns + static_cast<std::int64_t>(measure * 1e9);
    stop_ns = measure_to_ns;
    for (worker& w : ws)
        pthread_create(&w.thread, nullptr, worker_thread, &w);

    sleep_until(measure_from_ns);
    double cpu0 = cpu_of(pids);
    sleep_until(measure_to_ns);
    double cpu1 = cpu_of(pids);
    for (worker& w : ws)
        pthread_join(w.thread, nullptr);
    for (player& p : ps)
        close(p.sock);

    long rtts = 0, sent = 0, lost = 0;
    std::vector<std::uint32_t> all;
    for (worker& w : ws) {
        rtts += w.rtts_measured;
        sent += w.sent;
        lost += w.lost_by_timeout + w.still_out;
        all.insert(all.end(), w.samples.begin(), w.samples.end());
    }
    auto pct = [&](double q) {
        if (all.empty())
            return 0.0;
        size_t k = std::min(all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())));
        std::nth_element(all.begin(), all.begin() + static_cast<long>(k), all.end());
        return all[k] / 1000.0;
    };
    double p50 = pct(0.50);
    double p99 = pct(0.99);
    double cpu = cpu1 - cpu0;
    double per_million = rtts > 0 && !pids.empty() ? cpu / (2.0 * static_cast<double>(rtts)) * 1e6 : 0.0;
    std::printf("rtps=%.0f rtts=%ld lost=%ld sent=%ld p50_us=%.1f p99_us=%.1f cpu_s=%.3f cpu_per_million=%.2f "
                "cores=%.4f\n",
                static_cast<double>(rtts) / measure, rtts, lost, sent, p50, p99, cpu, per_million, cpu / measure);
    return 0;
}
