// Threads on POSIX hosts.
#include "platform/thread.h"

#include <cerrno>
#include <pthread.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void* thread_body(void* arg)
{
    reinterpret_cast<void (*)()>(arg)();
    return nullptr;
}

// Without CAP_SYS_NICE a thread may still lower its nice value down to
// 20 - RLIMIT_NICE (a unit's LimitNICE=): the best it can have then.
int lowest_allowed_nice()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) < 0)
        return 20;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40)
        return -20;
    return 20 - static_cast<int>(limit.rlim_cur);
}

}  // namespace

int thread_start(void (*fn)())
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int rc = pthread_create(&t, &attr, thread_body, reinterpret_cast<void*>(fn));
    pthread_attr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

int thread_raise_priority()
{
    // On Linux a nice value belongs to a thread when it is set by thread id.
    // Refused -20, the thread takes the lowest value RLIMIT_NICE lets it have,
    // and never a higher one than it runs at already.
    auto self = static_cast<id_t>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, self, -20) == 0)
        return -20;
    errno = 0;
    int now = getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0)
        now = 0;
    int lowest = lowest_allowed_nice();
    if (lowest < now && setpriority(PRIO_PROCESS, self, lowest) == 0)
        now = lowest;
    return now;
}

// A POSIX semaphore: sem_post never waits (it is even safe in a signal
// handler), so the giver is never held by the taker.
thread_signal thread_signal_make()
{
    auto* sem = new sem_t;
    if (sem_init(sem, 0, 0) < 0) {
        delete sem;
        return nullptr;
    }
    return sem;
}

void thread_signal_give(thread_signal s) { (void)sem_post(static_cast<sem_t*>(s)); }

void thread_signal_take(thread_signal s)
{
    while (sem_wait(static_cast<sem_t*>(s)) < 0 && errno == EINTR) {
    }
}
