// The relay's figures for monitoring.
#include "relay/figures.h"

relay_figures figures;

bool server_heard_at(std::int32_t* when)
{
    std::uint64_t heard = figures.server_heard.load(std::memory_order_relaxed);
    *when = static_cast<std::int32_t>(static_cast<std::uint32_t>(heard));
    return (heard & heard_flag) != 0;
}

// Two threads may count here (the announcement thread, and the relay thread
// when the thread could not start), so these adds are locked; they come once
// an announcement.
void count_announcement(announcement_outcome outcome)
{
    figures.announcements[outcome].fetch_add(1, std::memory_order_relaxed);
    figures.last_announcement.store(outcome == announced_listed ? 1 : 0, std::memory_order_relaxed);
}
