// The limits of the lines written at most once a second.
#include "common/diag_limit.h"

bool diag_line_allowed(diag_limit& limit, std::int32_t now)
{
    if (limit.written && limit.second == now) {
        diag_leave_out(limit);
        return false;
    }
    limit.written = true;
    limit.second = now;
    return true;
}

void diag_leave_out(diag_limit& limit) { limit.left_out.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t diag_left_out(const diag_limit& limit) { return limit.left_out.load(std::memory_order_relaxed); }

void diag_clear_second(diag_limit& limit) { limit.written = false; }
