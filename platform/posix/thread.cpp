// Threads on POSIX hosts.
#include "platform/platform.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void* thread_body(void* arg)
{
    reinterpret_cast<void (*)()>(arg)();
    return nullptr;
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
    // Without the privilege for it the call is refused, and that is fine.
    auto self = static_cast<id_t>(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, self, -20);
    return getpriority(PRIO_PROCESS, self);
}
