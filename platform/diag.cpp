// Diagnostic lines on standard output.
#include "platform/diag.h"

#include "platform/log_file.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The journal shows an entry with a CR as a blob and joins lines without a line feed, so
// there a line loses its CRs and ends with one; any other stream gets the exact bytes.
const bool to_journal = standard_output_is_journal();  // read once, before main

// The text without its CR bytes, ended with a line feed.
void write_journal_line(const char* text)
{
    char last = '\0';
    for (const char* p = text; *p != '\0';) {
        size_t n = std::strcspn(p, "\r");
        std::fwrite(p, 1, n, stdout);
        if (n > 0)
            last = p[n - 1];
        p += n;
        if (*p == '\r')
            p++;
    }
    if (last != '\n')
        std::fputc('\n', stdout);
}

// The relay and the announcement thread both write lines; a journal line is
// more than one write, so it is held whole by this.
std::mutex diag_lock;

}  // namespace

void diag_write(const char* text)
{
    // A process that keeps its own log (the Windows service) has no standard
    // output; the log keeps its lines whole itself.
    if (log_is_open()) {
        log_write(text, std::strlen(text));
        return;
    }
    std::lock_guard<std::mutex> hold(diag_lock);
    if (to_journal)
        write_journal_line(text);
    else
        std::fputs(text, stdout);
    std::fflush(stdout);
}
