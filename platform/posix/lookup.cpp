// Host-name lookups on glibc: getaddrinfo_a, so that a slow resolver cannot
// hold the caller (start-up, the announcement) past the caller's bound.
#include "platform/clock.h"
#include "platform/net.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One request with everything it points at, so it can be left behind whole.
struct lookup_request {
    gaicb cb;
    addrinfo hints;
    char name[512];
};

int first_ipv4(const addrinfo* list, std::uint32_t* addr)
{
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            *addr = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
            return 0;
        }
    }
    return -1;
}

}  // namespace

int net_lookup_host(const char* name, std::uint32_t* addr, int timeout_ms)
{
    auto* req = new lookup_request{};
    std::strncpy(req->name, name, sizeof req->name - 1);
    req->hints.ai_family = AF_INET;
    req->hints.ai_socktype = SOCK_DGRAM;
    req->cb.ar_name = req->name;
    req->cb.ar_request = &req->hints;
    gaicb* list[1] = {&req->cb};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete req;
        errno = ENOENT;
        return -1;
    }
    // A signal cuts the wait short: wait again for what is left of the bound.
    std::int64_t deadline = clock_real_ms() + timeout_ms;
    for (;;) {
        std::int64_t left = deadline - clock_real_ms();
        if (left < 0)
            left = 0;
        timespec limit{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        if (gai_suspend(list, 1, &limit) != EAI_INTR || left == 0)
            break;
    }
    int state = gai_error(&req->cb);
    if (state == EAI_INPROGRESS && gai_cancel(&req->cb) != EAI_CANCELED) {
        // The resolver still owns the request: leave it to it. This happens only
        // for a lookup that outlived its bound, at most once per announcement.
        errno = ETIMEDOUT;
        return -1;
    }
    int result = -1;
    if (state == 0)
        result = first_ipv4(req->cb.ar_result, addr);
    if (req->cb.ar_result)
        freeaddrinfo(req->cb.ar_result);
    delete req;
    if (result < 0)
        errno = state == EAI_SYSTEM ? errno : ENOENT;
    return result;
}
