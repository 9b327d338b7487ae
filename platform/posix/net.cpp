// Sockets on POSIX hosts: BSD sockets, with poll behind the read set.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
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

net_socket net_udp_socket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
net_socket net_tcp_socket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
int net_close(net_socket s) { return close(fd_of(s)); }

int net_bind(net_socket s, const ipv4_address* addr)
{
    sockaddr_in sa = to_host(addr);
    return bind(fd_of(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

int net_sendto(net_socket s, const void* buf, int len, const ipv4_address* to)
{
    sockaddr_in sa = to_host(to);
    return static_cast<int>(sendto(fd_of(s), buf, static_cast<size_t>(len), MSG_NOSIGNAL,
                                   reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

int net_recvfrom(net_socket s, void* buf, int len, ipv4_address* from, int* from_len)
{
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    // MSG_TRUNC makes Linux give the datagram's real length, so a datagram that
    // did not fit is refused instead of being relayed cut short.
    ssize_t n = recvfrom(fd_of(s), buf, static_cast<size_t>(len), MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&sa), &sl);
    if (n < 0)
        return -1;
    if (n > len) {
        errno = EMSGSIZE;
        return -1;
    }
    int room = *from_len < 0 ? 0 : *from_len;
    int got = static_cast<int>(sl);
    std::memcpy(from, &sa, static_cast<size_t>(got < room ? got : room));
    *from_len = got;
    return static_cast<int>(n);
}

void net_set_receive_buffer(net_socket s, int bytes)
{
    (void)setsockopt(fd_of(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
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

int net_select(int, net_read_set* set, int timeout_seconds)
{
    pollfd fds[net_read_set_size];
    for (int i = 0; i < set->count; i++)
        fds[i] = pollfd{fd_of(set->socks[i]), POLLIN, 0};
    int n = poll(fds, static_cast<nfds_t>(set->count), timeout_seconds * 1000);
    if (n < 0 && errno == EINTR)
        n = 0;  // a signal is no failure of the wait: treat it as a quiet pass
    if (n <= 0)
        return n;
    int ready = 0;
    for (int i = 0; i < set->count; i++) {
        set->ready[i] = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        ready += set->ready[i];
    }
    return ready;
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
