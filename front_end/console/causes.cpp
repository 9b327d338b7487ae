// The causes in words an operator acts on. The host tells what its numbers
// mean (host.h); a lookup's numbers are the ones the platform's lookup gives,
// not the host's bind's.
#include "front_end/console/causes.h"

#include "common/line_prefixes.h"
#include "front_end/console/host.h"
#include "front_end/console/lines.h"
#include "platform/net.h"

namespace {

void explain(char* buf, std::size_t size, failed_call call, const ipv4_address* where, int error)
{
    char ip[16] = "";
    char at[address_text_size] = "";
    unsigned port = 0;
    if (where != nullptr) {
        net_inet_ntoa(where->addr, ip, sizeof ip);
        net_address_text(where, at);
        port = net_ntohs(where->port);
    }
    error_meaning meaning = console_meaning_of(error, call == failed_call::lookup);
    if (where != nullptr && meaning == error_meaning::in_use)
        std::snprintf(buf, size, "%s is in use by another program.", at);
    else if (where != nullptr && meaning == error_meaning::not_an_address)
        std::snprintf(buf, size, "%s is not an address of this host, so port %u cannot be bound on it.", ip, port);
    else if (where != nullptr && meaning == error_meaning::low_port && port < 1024)
        std::snprintf(buf, size,
                      "port %u of %s is below 1024, and this program lacks the capability to bind it "
                      "(CAP_NET_BIND_SERVICE).",
                      port, ip);
    else if (call == failed_call::wait && meaning == error_meaning::too_many_files)
        // The socket was made: what the limit refused is the wait's own descriptor.
        std::snprintf(buf, size,
                      "too many open files: no descriptor left for the relay's wait (the process's limit, "
                      "RLIMIT_NOFILE, is reached).");
    else if (where != nullptr && meaning == error_meaning::too_many_files)
        std::snprintf(buf, size,
                      "too many open files: no socket for %s (the process's limit, RLIMIT_NOFILE, is reached).", at);
    else if (meaning == error_meaning::too_many_files)
        std::snprintf(buf, size, "too many open files (the process's limit, RLIMIT_NOFILE, is reached).");
    else if (meaning == error_meaning::no_host_address)
        std::snprintf(buf, size, "this host's name has no IPv4 address, in /etc/hosts or at the name server.");
    else if (meaning == error_meaning::lookup_timed_out)
        std::snprintf(buf, size, "the name server gave no answer within 5 s.");
    else {
        char said[128];
        console_error_words(error, said, sizeof said);
        if (where != nullptr)
            std::snprintf(buf, size, "error %d for %s: %s.", error, at, said);
        else
            std::snprintf(buf, size, "error %d: %s.", error, said);
    }
}

// The caller holds console_lock; taking it again here would lock a std::mutex twice in one thread.
void write_cause_locked(const char* text)
{
    char line[1100];
    // No space is added between the two, so cause_prefix has to bring its own. The text is an
    // argument, not the format, so a % in it is harmless.
    std::snprintf(line, sizeof line, "%s%s", cause_prefix, text);
    write_line_locked("", line);
}

}  // namespace

void console_explain_error(window_handle, failed_call call, const ipv4_address* where, int error)
{
    std::lock_guard<std::mutex> hold(console_lock);
    // The longest numbered sentence fits: 127 characters of system words and at most 46 around
    // them make 173.
    char text[200];
    explain(text, sizeof text, call, where, error);
    write_cause_locked(text);
}

// For a cause already in words: it skips explain, and a text too long for the line is cut.
void console_tell_cause(window_handle, const char* text)
{
    std::lock_guard<std::mutex> hold(console_lock);
    write_cause_locked(text);
}
