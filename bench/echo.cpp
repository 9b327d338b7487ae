// A game-server stand-in for the benchmarks: a UDP echo that sends every
// datagram back to its sender unchanged, except the relay's 12-byte "details"
// query, which it never answers (an answer would start an announcement).
//
//   bench_echo <ip> <port> <threads> <max seconds>
//
// I give each thread its own SO_REUSEPORT socket and batches, so that the echo never
// limits a benchmark. It ends on SIGTERM or SIGINT, or after <max seconds>.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int batch = 64;
constexpr int room = 2048;  // the benchmarks send at most 500 bytes
constexpr unsigned char query[12] = {0xFF, 0xFF, 0xFF, 0xFF, 'd', 'e', 't', 'a', 'i', 'l', 's', 0};

std::atomic<bool> stopping{false};
std::atomic<long> queries_ignored{0};
sockaddr_in bind_addr{};
double deadline;

double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void on_signal(int) { stopping.store(true); }

int open_socket()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int one = 1;
    int big = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    // Root may pass the host's cap; otherwise the cap applies.
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) < 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (setsockopt(s, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) < 0)
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    // A bounded wait, so the thread sees a stop without any datagram.
    timeval tv{0, 100 * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (bind(s, reinterpret_cast<sockaddr*>(&bind_addr), sizeof bind_addr) < 0) {
        close(s);
        return -1;
    }
    return s;
}

bool is_query(const unsigned char* p, unsigned len)
{
    return len == sizeof query && std::memcmp(p, query, sizeof query) == 0;
}

void* echo_thread(void* arg)
{
    int s = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    static thread_local unsigned char bufs[batch][room];
    sockaddr_in from[batch];
    iovec iov[batch];
    mmsghdr in[batch];
    mmsghdr out[batch];
    while (!stopping.load(std::memory_order_relaxed) && now_seconds() < deadline) {
        for (int i = 0; i < batch; i++) {
            iov[i] = iovec{bufs[i], room};
            in[i] = mmsghdr{};
            in[i].msg_hdr.msg_name = &from[i];
            in[i].msg_hdr.msg_namelen = sizeof from[i];
            in[i].msg_hdr.msg_iov = &iov[i];
            in[i].msg_hdr.msg_iovlen = 1;
        }
        int n = recvmmsg(s, in, batch, MSG_WAITFORONE, nullptr);
        if (n <= 0)
            continue;
        int k = 0;
        for (int i = 0; i < n; i++) {
            if (is_query(bufs[i], in[i].msg_len)) {
                queries_ignored++;
                continue;
            }
            iov[i].iov_len = in[i].msg_len;
            out[k] = mmsghdr{};
            out[k].msg_hdr = in[i].msg_hdr;
            k++;
        }
        for (int sent = 0; sent < k;) {
            int m = sendmmsg(s, out + sent, static_cast<unsigned>(k - sent), 0);
            if (m <= 0)
                break;  // a refused or full destination: that datagram is lost, as on a real server
            sent += m;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_echo <ip> <port> <threads> <max seconds>\n");
        return 2;
    }
    bind_addr.sin_family = AF_INET;
    bind_addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &bind_addr.sin_addr) != 1) {
        std::fprintf(stderr, "bench_echo: bad address %s\n", argv[1]);
        return 2;
    }
    int threads = std::atoi(argv[3]);
    if (threads < 1 || threads > 32)
        threads = 1;
    deadline = now_seconds() + std::atof(argv[4]);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::vector<int> socks;
    for (int i = 0; i < threads; i++) {
        int s = open_socket();
        if (s < 0) {
            std::fprintf(stderr, "bench_echo: cannot bind %s:%s: %s\n", argv[1], argv[2], std::strerror(errno));
            for (int t : socks)
                close(t);
            return 1;
        }
        socks.push_back(s);
    }
    std::vector<pthread_t> ids(socks.size());
    for (size_t i = 0; i < socks.size(); i++)
        pthread_create(&ids[i], nullptr, echo_thread, reinterpret_cast<void*>(static_cast<intptr_t>(socks[i])));
    for (pthread_t t : ids)
        pthread_join(t, nullptr);
    for (int s : socks)
        close(s);
    std::fprintf(stderr, "bench_echo: %ld queries ignored\n", queries_ignored.load());
    return 0;
}
