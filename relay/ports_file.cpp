// The ports file's copy from the relay thread, its writes, and its read at a start.
#include "relay/ports_file.h"

#include "platform/clock.h"
#include "platform/file.h"
#include "relay/entries.h"
#include "relay/ports_text.h"
#include "relay/rests.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr int ports_name_size = 1024;  // a longer name is taken as none
constexpr const char ports_temp_suffix[] = ".tmp";

struct ports_copy {
    int count;
    port_row rows[ports_row_max];
};

char ports_name[ports_name_size];  // set by aim_ports_file alone
char ports_temp[ports_name_size + sizeof ports_temp_suffix];
std::atomic<bool> aimed{false};
std::atomic<bool> armed{false};  // the first run's set-up has read the file, or chosen not to

// The relay thread's alone.
bool read_done;               // the first run's set-up came
bool published_once;          // a copy has been handed over
std::int32_t publish_second;  // clock_seconds() of the last try
ports_copy last_published;

// What the relay thread hands over, and how often it has.
std::mutex copy_lock;
ports_copy handed;           // under copy_lock
std::uint64_t handed_count;  // under copy_lock
// The writer's alone.
std::uint64_t written_count;  // handed_count at the last write
bool written_once;
std::int32_t written_at;  // clock_seconds() of the last write
ports_copy to_write;
char text[ports_text_size];
int text_len;
char read_text[ports_text_size];  // the relay thread's, at the first run's set-up

bool same_rows(const ports_copy& a, const ports_copy& b)
{
    if (a.count != b.count)
        return false;
    for (int i = 0; i < a.count; i++) {
        const port_row& x = a.rows[i];
        const port_row& y = b.rows[i];
        if (x.index != y.index || !same_address(&x.player, &y.player) || x.port != y.port || x.since != y.since)
            return false;
    }
    return true;
}

// Whether a row of c already names player or port.
bool named(const ports_copy& c, const ipv4_address* player, std::uint16_t port)
{
    for (int i = 0; i < c.count; i++)
        if (same_address(&c.rows[i].player, player) || c.rows[i].port == port)
            return true;
    return false;
}

// The players' entries in index order, then their rests, each player and
// port once (a player back on another port than its rest's still has that
// rest), at most ports_row_max rows: the rests beyond are left out.
void take_copy(ports_copy* c)
{
    c->count = 0;
    for (int i = 0; i < entry_count; i++) {
        const internal_entry& e = entries[i];
        if (e.state == entry_state::player)
            c->rows[c->count++] = {i, e.client_addr, net_ntohs(e.local_addr.port), 0};
    }
    port_rest rests[rest_count];
    int n = player_rests(rests);
    for (int k = 0; k < n && c->count < ports_row_max; k++)
        if (!named(*c, &rests[k].player, rests[k].port))
            c->rows[c->count++] = {-1, rests[k].player, rests[k].port, rests[k].since};
}

bool write_text(std::FILE* f, const void*)
{
    return std::fwrite(text, 1, static_cast<std::size_t>(text_len), f) == static_cast<std::size_t>(text_len);
}

// The file's rows given back as rests; a file that is missing or no regular
// file gives none.
void read_ports_file()
{
    int error;
    std::FILE* f = file_open_regular(ports_name, &error);
    if (f == nullptr)
        return;
    std::size_t len = std::fread(read_text, 1, sizeof read_text, f);
    std::fclose(f);
    port_row rows[ports_row_max];
    int n = read_ports_text(read_text, static_cast<int>(len), clock_seconds(), clock_wall_seconds(), rows);
    for (int i = 0; i < n; i++)
        resume_rest(&rows[i].player, rows[i].port, rows[i].since);
}

}  // namespace

void aim_ports_file(const char* name)
{
    aimed.store(false);
    armed.store(false);
    read_done = false;
    published_once = false;
    written_once = false;
    handed_count = 0;
    written_count = 0;
    ports_name[0] = '\0';
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= sizeof ports_name)
        return;
    std::snprintf(ports_name, sizeof ports_name, "%s", name);
    std::snprintf(ports_temp, sizeof ports_temp, "%s%s", name, ports_temp_suffix);
    aimed.store(true);
}

bool ports_file_aimed() { return aimed.load(); }

void publish_ports()
{
    if (!aimed.load(std::memory_order_relaxed))
        return;
    std::int32_t now = clock_seconds();
    if (published_once && now == publish_second)
        return;
    publish_second = now;
    ports_copy c;
    take_copy(&c);
    if (published_once && same_rows(c, last_published))
        return;
    std::unique_lock<std::mutex> hold(copy_lock, std::try_to_lock);
    if (!hold.owns_lock())
        return;
    handed = c;
    handed_count++;
    last_published = c;
    published_once = true;
}

int write_ports_when_due()
{
    if (!armed.load())
        return 0;
    std::uint64_t count;
    {
        std::lock_guard<std::mutex> hold(copy_lock);
        count = handed_count;
        if (count != written_count)
            to_write = handed;
    }
    std::int32_t now = clock_seconds();
    std::int32_t since = seconds_between(now, written_at);
    bool changed = count != written_count && (!written_once || since >= ports_change_seconds);
    if (count == 0 || !(changed || since >= ports_refresh_seconds))
        return 0;
    text_len = form_ports_text(to_write.rows, to_write.count, now, clock_wall_seconds(), text, sizeof text);
    if (text_len < 0 || file_write_whole(ports_name, ports_temp, nullptr, file_default_mode, write_text, nullptr) < 0)
        return -1;
    written_once = true;
    written_at = now;
    written_count = count;
    return 1;
}

void resume_ports(bool handed_over)
{
    if (!aimed.load() || read_done)
        return;
    read_done = true;
    if (!handed_over)
        read_ports_file();
    armed.store(true);
}
