// Sockets on POSIX hosts: BSD sockets, with epoll behind the relay loop's wait.
#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static_assert(sizeof(sockaddr_in) == sizeof(ipv4_address));

namespace {

sockaddr_in to_host(const ipv4_address* a)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = a->port;
    sa.sin_addr.s_addr = a->addr;
    return sa;
}

int fd_of(net_socket s) { return static_cast<int>(s); }

// poll with EINTR retried; the timeout is not stretched by the retries, which is
// fine for waits that are bounds, not schedules.
int poll_one(int fd, short events, int timeout_ms)
{
    pollfd p{fd, events, 0};
    int n;
    do
        n = poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return n;
    // POLLERR and POLLHUP count as ready: the next call on the socket reports them.
    return 1;
}

}  // namespace

void net_startup() {}
void net_cleanup() {}
void net_cancel_blocking_call() {}

int net_last_error() { return errno; }
int net_addr_in_use_error() { return EADDRINUSE; }
int net_send_refused_error() { return ECONNREFUSED; }
int net_refused_error() { return ECONNREFUSED; }
int net_timed_out_error() { return ETIMEDOUT; }

void net_error_text(int error, char* buf, int len)
{
    char words[128];
    std::snprintf(buf, static_cast<size_t>(len), "%s", strerror_r(error, words, sizeof words));
}

net_socket net_udp_socket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
net_socket net_tcp_socket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
int net_close(net_socket s)
{
    net_unwatch(s);
    return close(fd_of(s));
}
int net_close_stream(net_socket s) { return close(fd_of(s)); }

int net_bind(net_socket s, const ipv4_address* addr)
{
    sockaddr_in sa = to_host(addr);
    return bind(fd_of(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

int net_sendto(net_socket s, const void* buf, int len, const ipv4_address* to)
{
    sockaddr_in sa = to_host(to);
    return static_cast<int>(
        sendto(fd_of(s), buf, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

// ---------------------------------------------------------------------------
// Batches: recvmmsg and sendmmsg, the peer in place as ipv4_address is a sockaddr_in. I
// build the headers on every call: a few hundred stores against the system call they save.

static_assert(offsetof(ipv4_address, port) == offsetof(sockaddr_in, sin_port));
static_assert(offsetof(ipv4_address, addr) == offsetof(sockaddr_in, sin_addr));

namespace {

constexpr int first_offer = 16;  // datagrams the first receive of a batch has room for

void point_at(mmsghdr* m, iovec* v, const net_datagram* d, int len)
{
    v->iov_base = d->data;
    v->iov_len = static_cast<size_t>(len);
    m->msg_hdr = msghdr{};
    m->msg_hdr.msg_name = const_cast<ipv4_address*>(&d->peer);
    m->msg_hdr.msg_namelen = sizeof d->peer;
    m->msg_hdr.msg_iov = v;
    m->msg_hdr.msg_iovlen = 1;
    m->msg_len = 0;
}

}  // namespace

int net_recv_batch(net_socket s, net_datagram* batch, int max, int room)
{
    mmsghdr msgs[net_batch_max];
    iovec vecs[net_batch_max];
    if (max > net_batch_max)
        max = net_batch_max;
    // I offer room for a few first and call again only when they are full, as headers for
    // 64 cost more than the call they save; a lone datagram never waits for company.
    int got = 0;
    int offer = first_offer;
    while (got < max) {
        int n = max - got < offer ? max - got : offer;
        for (int i = 0; i < n; i++)
            point_at(&msgs[i], &vecs[i], &batch[got + i], room);
        int r = recvmmsg(fd_of(s), msgs, static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
        if (r < 0) {
            // After datagrams were taken, a failure shows at the next receive.
            if (got > 0 || errno == EAGAIN || errno == EWOULDBLOCK)
                return got;
            return -1;
        }
        for (int i = 0; i < r; i++) {
            batch[got + i].len = static_cast<int>(msgs[i].msg_len);
            batch[got + i].too_long = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        }
        got += r;
        if (r < n)
            break;
        offer = net_batch_max;
    }
    return got;
}

bool net_recv_gives_many() { return true; }

int net_send_batch(net_socket s, const net_datagram* batch, int count)
{
    mmsghdr msgs[net_batch_max];
    iovec vecs[net_batch_max];
    int sent = 0;
    while (sent < count) {
        int n = count - sent < net_batch_max ? count - sent : net_batch_max;
        for (int i = 0; i < n; i++)
            point_at(&msgs[i], &vecs[i], &batch[sent + i], batch[sent + i].len);
        // A short count leaves the failure's reason unsaid; the next round
        // starts at the datagram that did not go and hears it, or sends it.
        int r = sendmmsg(fd_of(s), msgs, static_cast<unsigned>(n), MSG_NOSIGNAL);
        if (r <= 0)
            break;
        sent += r;
    }
    return sent;
}

void net_set_receive_buffer(net_socket s, int bytes)
{
    (void)setsockopt(fd_of(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int net_udp_bound_address(net_socket s, ipv4_address* addr)
{
    int type = 0;
    socklen_t tl = sizeof type;
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    if (getsockopt(fd_of(s), SOL_SOCKET, SO_TYPE, &type, &tl) < 0 || type != SOCK_DGRAM)
        return -1;
    if (getsockname(fd_of(s), reinterpret_cast<sockaddr*>(&sa), &sl) < 0 || sl != sizeof sa || sa.sin_family != AF_INET)
        return -1;
    std::memcpy(addr, &sa, sizeof sa);
    return 0;
}

int net_send(net_socket s, const void* buf, int len)
{
    return static_cast<int>(send(fd_of(s), buf, static_cast<size_t>(len), MSG_NOSIGNAL));
}

int net_recv(net_socket s, void* buf, int len)
{
    return static_cast<int>(recv(fd_of(s), buf, static_cast<size_t>(len), 0));
}

int net_connect_timed(net_socket s, const ipv4_address* to, int timeout_ms)
{
    int fd = fd_of(s);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    sockaddr_in sa = to_host(to);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc < 0 && errno == EINPROGRESS) {
        int ready = poll_one(fd, POLLOUT, timeout_ms);
        int err = 0;
        socklen_t el = sizeof err;
        if (ready <= 0) {
            err = ready == 0 ? ETIMEDOUT : errno;
        } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) < 0) {
            err = errno;
        }
        rc = err == 0 ? 0 : -1;
        if (err)
            errno = err;
    }
    int saved = errno;
    fcntl(fd, F_SETFL, flags);
    errno = saved;
    return rc;
}

int net_wait_readable(net_socket s, int timeout_ms) { return poll_one(fd_of(s), POLLIN, timeout_ms); }
int net_wait_writable(net_socket s, int timeout_ms) { return poll_one(fd_of(s), POLLOUT, timeout_ms); }

// ---------------------------------------------------------------------------
// The relay loop's wait: one epoll instance holding each socket's tag, so a pass costs one
// epoll_wait. A registration outlives a close while a duplicate is open, so net_close
// unwatches first. The relay thread alone calls these: nothing is locked.

namespace {

int watch_fd = -1;  // the epoll instance; made by the first watch or wait

bool open_watch()
{
    if (watch_fd < 0)
        watch_fd = epoll_create1(EPOLL_CLOEXEC);
    return watch_fd >= 0;
}

}  // namespace

int net_watch(net_socket s, int tag)
{
    if (!open_watch())
        return -1;
    epoll_event ev{};
    ev.events = EPOLLIN;  // an error or a hang-up is reported as well
    ev.data.u32 = static_cast<std::uint32_t>(tag);
    if (epoll_ctl(watch_fd, EPOLL_CTL_ADD, fd_of(s), &ev) == 0)
        return 0;
    return errno == EEXIST && epoll_ctl(watch_fd, EPOLL_CTL_MOD, fd_of(s), &ev) == 0 ? 0 : -1;
}

// Sockets that were never watched come here too (net_close): their refusal
// is no error, and errno stays what the caller last saw.
void net_unwatch(net_socket s)
{
    if (watch_fd < 0)
        return;
    int saved = errno;
    (void)epoll_ctl(watch_fd, EPOLL_CTL_DEL, fd_of(s), nullptr);
    errno = saved;
}

int net_wait(int* tags, int max, int timeout_seconds)
{
    if (!open_watch())
        return -1;
    epoll_event events[net_watch_max];
    if (max > net_watch_max)
        max = net_watch_max;
    int n = epoll_wait(watch_fd, events, max, timeout_seconds * 1000);
    if (n < 0)
        return errno == EINTR ? 0 : -1;  // a signal is no failure: a quiet pass
    for (int e = 0; e < n; e++)
        tags[e] = static_cast<int>(events[e].data.u32);
    return n;
}

int net_gethostname(char* buf, int len)
{
    if (gethostname(buf, static_cast<size_t>(len)) < 0)
        return -1;
    buf[len - 1] = '\0';
    return 0;
}

std::uint32_t net_inet_addr(const char* text) { return inet_addr(text); }

void net_inet_ntoa(std::uint32_t addr, char* buf, int len)
{
    in_addr a{};
    a.s_addr = addr;
    if (!inet_ntop(AF_INET, &a, buf, static_cast<socklen_t>(len)) && len > 0)
        buf[0] = '\0';
}
