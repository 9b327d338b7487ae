// The metrics file and its writer thread.
//
// The text, one family after the other, each with its HELP and TYPE lines;
// every series carries relay="<instance>", as the exporter drops a second
// file's series that no label tells apart:
//
//   mervyx_build_info{version}                   gauge, always 1
//   mervyx_start_time_seconds                    gauge, Unix time
//   mervyx_datagrams_relayed_total{direction}    to_server, to_players
//   mervyx_bytes_relayed_total{direction}
//   mervyx_datagrams_dropped_total{reason}       figures.h: drop_reason_names
//   mervyx_newcomers_refused_total
//   mervyx_players, mervyx_callers, mervyx_entries_free        gauges
//   mervyx_entries_taken_total ... mervyx_players_back_total   the entries' events
//   mervyx_game_server_answering                 the watch's field, 1 or 0
//   mervyx_game_server_silence_seconds           NaN until first heard
//   mervyx_announcements_total{outcome}          figures.h: announcement_outcome_names
//   mervyx_announcement_last_success             1, 0, NaN before the first
#include "relay/metrics.h"

#include "common/box_looks.h"
#include "common/entry_count.h"
#include "common/failed_call.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "relay/entries.h"
#include "relay/run_life.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// ---------------------------------------------------------------------------
// The text

struct text_out {
    // The caller's buffer; nothing here allocates or frees it.
    char* buf;
    // Bytes of buf, the terminating zero included.
    int size;
    // Characters written so far, without the terminator: the next piece starts at buf + len, over
    // the last one's zero.
    int len;
    bool cut;  // something did not fit
};

// Appends one formatted piece, or gives up for good. Once a piece has not fitted, later ones are
// skipped even if they are short enough, so the text never has a hole in its middle.
void put(text_out& o, const char* format, ...)
{
    if (o.cut)
        return;
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(o.buf + o.len, static_cast<std::size_t>(o.size - o.len), format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, without the zero. With 10 bytes left, 9 characters
    // fit and 10 do not, hence >= and not >. On a cut len stays where it was.
    if (n < 0 || n >= o.size - o.len)
        o.cut = true;
    else
        o.len += n;
}

// Must come once per name and before that name's samples: the format wants one HELP and TYPE pair
// ahead of its series. The name goes in twice, once for each line.
void family(text_out& o, const char* name, const char* type, const char* help)
{
    put(o, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

// One series: name{relay="...",<label>="<value>"} number; label null for none.
void sample(text_out& o, const char* relay, const char* name, const char* label, const char* value, const char* number)
{
    // value is read only when label is given, so callers without a label pass null for both. The
    // relay label and the value go in unescaped here; relay was escaped by make_metrics_labels.
    if (label == nullptr)
        put(o, "%s{relay=\"%s\"} %s\n", name, relay, number);
    else
        put(o, "%s{relay=\"%s\",%s=\"%s\"} %s\n", name, relay, label, value, number);
}

// A number's text held by value, so no caller needs a buffer. The longest 64-bit number takes 20
// characters, sign included, which leaves room for the zero in 24.
struct number_text {
    char t[24];
};
// The result is a temporary: its t may be passed straight to sample, as it lives until that call
// ends, but a pointer to it must not be kept.
number_text count_text(std::uint64_t v)
{
    number_text n;
    std::snprintf(n.t, sizeof n.t, "%llu", static_cast<unsigned long long>(v));
    return n;
}
// The signed twin of count_text, for values that may go down or below zero.
number_text gauge_text(std::int64_t v)
{
    number_text n;
    std::snprintf(n.t, sizeof n.t, "%lld", static_cast<long long>(v));
    return n;
}
// Written in place of a number where there is nothing to report yet, so that a 0 is not mistaken
// for a measured value.
constexpr const char not_a_number[] = "NaN";

// Relaxed is enough, as each figure is reported on its own and no other data is read on the
// strength of it. Two figures in one file may therefore be a few datagrams apart.
std::uint64_t read(const figure& f) { return f.load(std::memory_order_relaxed); }

// A family of one counter without a label of its own, and its value.
struct single_counter {
    const char* name;
    const char* help;
    std::uint64_t value;
};

// Uses the counter's name for both the family and its only sample, so the two cannot differ.
void put_single(text_out& o, const char* relay, const single_counter& c)
{
    family(o, c.name, "counter", c.help);
    sample(o, relay, c.name, nullptr, nullptr, count_text(c.value).t);
}

// Writes the traffic counters. They are not masked between runs: a counter that fell to 0 there
// would read as a restart of the process.
void put_relayed(text_out& o, const relay_figures& f, const caller_counts& c, const char* relay)
{
    family(o, "mervyx_datagrams_relayed_total", "counter", "Datagrams relayed, by direction.");
    sample(o, relay, "mervyx_datagrams_relayed_total", "direction", "to_server", count_text(read(f.to_server)).t);
    sample(o, relay, "mervyx_datagrams_relayed_total", "direction", "to_players", count_text(read(f.to_players)).t);
    family(o, "mervyx_bytes_relayed_total", "counter", "Bytes of the datagrams relayed, by direction.");
    sample(o, relay, "mervyx_bytes_relayed_total", "direction", "to_server", count_text(read(f.bytes_to_server)).t);
    sample(o, relay, "mervyx_bytes_relayed_total", "direction", "to_players", count_text(read(f.bytes_to_players)).t);
    family(o, "mervyx_datagrams_dropped_total", "counter", "Datagrams dropped, by reason.");
    // Each reason is a series of one family, so the family line stays outside the loop. The index
    // r pairs the name with its figure: drop_reason_names and dropped must keep the same order.
    for (int r = 0; r < drop_reason_count; r++)
        sample(o, relay, "mervyx_datagrams_dropped_total", "reason", drop_reason_names[r],
               count_text(read(f.dropped[r])).t);
    put_single(o, relay,
               {"mervyx_newcomers_refused_total",
                "Datagrams of new senders dropped for want of an entry (a join or a query alike).", read(c.refused)});
}

// Writes the gauges of the table as it stands, then the counters of what happened to entries. held
// masks the gauges alone; the counters keep their totals between runs.
void put_entries(text_out& o, const relay_figures& f, const caller_counts& c, bool held, const char* relay)
{
    // Between runs the table keeps the last run's entries, whose sockets are closed.
    std::int32_t players = held ? f.players.load(std::memory_order_relaxed) : 0;
    auto callers = held ? static_cast<std::int32_t>(c.now.load(std::memory_order_relaxed)) : 0;
    family(o, "mervyx_players", "gauge", "Entries held by players now.");
    sample(o, relay, "mervyx_players", nullptr, nullptr, gauge_text(players).t);
    family(o, "mervyx_callers", "gauge",
           "Entries held by callers now: senders the game server has not yet sent an "
           "in-game datagram.");
    sample(o, relay, "mervyx_callers", nullptr, nullptr, gauge_text(callers).t);
    family(o, "mervyx_entries_free", "gauge", "Entries free now, of 64.");
    // Worked out from the two values already loaded, not read again, so the three gauges add up to
    // entry_count in every file. With 64 entries, 10 players and 5 callers give 49; between runs
    // it is all 64.
    sample(o, relay, "mervyx_entries_free", nullptr, nullptr, gauge_text(entry_count - players - callers).t);
    // The values are read here, as the array is built, and the loop below only writes them out.
    const single_counter events[] = {
        {"mervyx_entries_taken_total", "Entries taken by new senders, each a caller's until it becomes a player's.",
         read(c.taken)},
        {"mervyx_players_confirmed_total",
         "Callers' entries that became a player's: the game server sent them an in-game datagram.", read(c.confirmed)},
        {"mervyx_entries_silent_total",
         "Entries given up after more than 60 s without a datagram from the game server.", read(f.entries_silent)},
        {"mervyx_entries_failed_total", "Entries given up after a failed send or receive.", read(f.entries_failed)},
        {"mervyx_entries_taken_over_total", "Callers' entries given to a newcomer.", read(c.taken_over)},
        {"mervyx_players_kept_total", "Players' entries taken back after a restart.", read(f.players_kept)},
        {"mervyx_players_back_total", "Players back on their own resting port.", read(f.players_back)},
    };
    for (const single_counter& e : events)
        put_single(o, relay, e);
}

// now must come from the same clock as server_heard, clock_seconds(), since the silence is the
// difference of the two.
void put_game_server(text_out& o, const relay_figures& f, std::int32_t now, const char* relay)
{
    family(o, "mervyx_game_server_answering", "gauge",
           "Whether the game server answered the watch's last query: 1 for \"HLDS running? Yes\", 0 for No and N/A.");
    sample(o, relay, "mervyx_game_server_answering", nullptr, nullptr,
           gauge_text(f.server_answering.load(std::memory_order_relaxed)).t);
    family(o, "mervyx_game_server_silence_seconds", "gauge",
           "Seconds since the last datagram from the game server to any of the relay's sockets; NaN until the "
           "first.");
    // Loaded once: the second and the flag that says it was ever set share one 64-bit value, so
    // they cannot come from different moments.
    std::uint64_t heard = f.server_heard.load(std::memory_order_relaxed);
    // The low 32 bits are the clock second, taken back as a signed number. A second of 0 is a
    // valid time, so only heard_flag tells "never heard" apart.
    std::int32_t at = static_cast<std::int32_t>(static_cast<std::uint32_t>(heard));
    sample(o, relay, "mervyx_game_server_silence_seconds", nullptr, nullptr,
           (heard & heard_flag) != 0 ? gauge_text(seconds_between(now, at)).t : not_a_number);
}

// Like the drop reasons, announcement_outcome_names and announcements are paired by index and must
// keep the same order.
void put_announcements(text_out& o, const relay_figures& f, const char* relay)
{
    family(o, "mervyx_announcements_total", "counter", "Announcements to the master server, by outcome.");
    for (int k = 0; k < announcement_outcome_count; k++)
        sample(o, relay, "mervyx_announcements_total", "outcome", announcement_outcome_names[k],
               count_text(read(f.announcements[k])).t);
    family(o, "mervyx_announcement_last_success", "gauge",
           "Whether the last announcement listed the server: 1, or 0 when it failed; NaN before the first.");
    // Three states in one number: below zero means no announcement has finished yet and is written
    // as NaN; otherwise the 0 or 1 goes out as it is.
    std::int32_t last = f.last_announcement.load(std::memory_order_relaxed);
    sample(o, relay, "mervyx_announcement_last_success", nullptr, nullptr,
           last < 0 ? not_a_number : gauge_text(last).t);
}

// Escapes backslash, quote and newline, which would otherwise end or break a label's value: a"b
// becomes a\"b, and a newline becomes a backslash and an n. The target must hold 2 *
// metrics_label_size bytes.
void escape_label(const char* from, char* to)
{
    int n = 0;
    // The limit counts characters read, not written, so an escape is never split by the cut. At
    // most 127 are read, which makes 254 at worst, and the zero still fits in 256.
    for (int i = 0; from[i] != '\0' && i < metrics_label_size - 1; i++) {
        char c = from[i];
        if (c == '\\' || c == '"' || c == '\n')
            to[n++] = '\\';
        to[n++] = c == '\n' ? 'n' : c;
    }
    to[n] = '\0';
}

// ---------------------------------------------------------------------------
// The writer

std::mutex metrics_lock;  // the writer's write, and end_metrics
// Waited on with metrics_lock; end_metrics notifies it to cut the writer's wait short.
std::condition_variable metrics_wake;
bool metrics_ended;  // under metrics_lock
// Empty means no file is aimed at: write_locked then refuses and end_metrics removes nothing.
char metrics_file[metrics_name_size];
char metrics_temp[metrics_name_size + sizeof metrics_temp_suffix];
metrics_labels labels;
std::int64_t start_time;

// Static, so that the writer thread's stack need not hold 32 KiB.
char text[metrics_text_size];  // the file's text as the last write formed it, under metrics_lock
int text_len;

// The writer thread's alone.
bool failure_told;                // the first failure's pair was written
std::int32_t failure_line_time;   // clock_seconds() of the last failure line
std::uint64_t failed_since_line;  // writes that failed since then

// Handed to file_write_whole by write_locked, so it runs with metrics_lock held and may read text
// and text_len. A short write counts as a failure.
bool write_text(std::FILE* f, const void*)
{
    return std::fwrite(text, 1, static_cast<std::size_t>(text_len), f) == static_cast<std::size_t>(text_len);
}

// One write; *error is the host's number when it failed. -1 once ended.
int write_locked(int* error)
{
    *error = 0;
    // Also -1, with *error left at 0, though nothing went wrong. A caller that reports failures
    // has to check these two conditions itself, before it lets go of the lock.
    if (metrics_ended || metrics_file[0] == '\0')
        return -1;
    // A run holds entries while run_ending is 0; that becomes held, which decides whether the
    // player and caller gauges count.
    text_len = form_metrics_text(figures, callers, run_ending.load() == 0, clock_seconds(), start_time, labels, text,
                                 sizeof text);
    if (text_len < 0)
        return -1;
    return file_write_whole(metrics_file, metrics_temp, nullptr, metrics_file_mode, write_text, nullptr, error);
}

// Told without the lock, as a box may hold this thread until the operator closes it.
void tell_failure(int error)
{
    // Counted before the quiet check, so failures that write no line still show up in the next
    // one. With a failure every 10 s, the line an hour after the last reports 360.
    failed_since_line++;
    std::int32_t now = clock_seconds();
    // failure_told is tested first, as failure_line_time means nothing before the first line. A
    // successful write does not reset it, so the box comes once for each aim and later failures
    // get the hourly line.
    if (failure_told && seconds_between(now, failure_line_time) < metrics_failure_quiet)
        return;
    char words[128];
    net_error_text(error, words, sizeof words);
    // Room for the longest file name and 300 more for the fixed words, the numbers and the error's
    // text of up to 127 characters.
    char line[metrics_name_size + 300];
    if (!failure_told) {
        std::snprintf(line, sizeof line, metrics_error_format, metrics_file, error);
        window_message_box(nullptr, line, error_caption, box_error_icon);
        std::snprintf(line, sizeof line, metrics_cause_format, metrics_file, error, words);
    } else {
        std::snprintf(line, sizeof line, metrics_still_format, metrics_file, error, words,
                      static_cast<unsigned long long>(failed_since_line));
    }
    window_tell_cause(nullptr, line);
    failure_told = true;
    failure_line_time = now;
    failed_since_line = 0;
}

// Holds metrics_lock except while it waits or tells a failure. The first write comes before the
// first wait, so the file is there soon after the start.
void metrics_thread()
{
    std::unique_lock<std::mutex> hold(metrics_lock);
    while (!metrics_ended) {
        // Taken before the write, so the writes keep their 10 s beat: after a write of 2 s the
        // wait is 8 s, and after one longer than 10 s it ends at once.
        auto next = std::chrono::steady_clock::now() + std::chrono::seconds(metrics_interval_seconds);
        int error;
        if (write_locked(&error) < 0 && !metrics_ended) {
            // Released so that end_metrics is not held up at exit by an open box. It is taken
            // again below, as the wait and the loop's test both need it.
            hold.unlock();
            tell_failure(error);
            hold.lock();
        }
        // The predicate is tested before sleeping, so an end that came while the lock was released
        // is not missed, and a wake-up without cause goes back to waiting.
        metrics_wake.wait_until(hold, next, [] { return metrics_ended; });
    }
}

}  // namespace

metrics_labels make_metrics_labels(const char* instance, const char* version)
{
    metrics_labels l;
    escape_label(instance, l.relay);
    escape_label(version, l.version);
    return l;
}

// Works on its arguments alone and takes no lock; l must already be escaped. After -1 buf holds a
// text cut short, which must not be used.
int form_metrics_text(const relay_figures& f, const caller_counts& c, bool held, std::int32_t now, std::int64_t started,
                      const metrics_labels& l, char* buf, int size)
{
    text_out o{buf, size, 0, false};
    family(o, "mervyx_build_info", "gauge", "The program's version, as a label; always 1.");
    sample(o, l.relay, "mervyx_build_info", "version", l.version, "1");
    family(o, "mervyx_start_time_seconds", "gauge", "When the process started, in seconds since the Unix epoch.");
    sample(o, l.relay, "mervyx_start_time_seconds", nullptr, nullptr, gauge_text(started).t);
    put_relayed(o, f, c, l.relay);
    put_entries(o, f, c, held, l.relay);
    put_game_server(o, f, now, l.relay);
    put_announcements(o, f, l.relay);
    return o.cut ? -1 : o.len;
}

// Puts the writer's whole state back to its start, so it must run before the thread does. The
// labels and the start time are set even when no file is named.
int aim_metrics(const char* file, const char* instance, const char* version)
{
    std::lock_guard<std::mutex> hold(metrics_lock);
    // Wall-clock time, as the gauge is Unix time; the writer's waits use the steady clock, which a
    // clock change does not move.
    start_time =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    labels = make_metrics_labels(instance, version);
    metrics_ended = false;
    failure_told = false;
    failed_since_line = 0;
    // Cleared before the checks, so both early returns leave no file aimed at, not the one of an
    // earlier call.
    metrics_file[0] = '\0';
    if (file == nullptr || file[0] == '\0')
        return 0;
    // 1023 characters and the zero just fit; from 1024 on the name is refused, as a cut one would
    // name another file.
    if (std::strlen(file) >= metrics_name_size)
        return -1;
    std::snprintf(metrics_file, sizeof metrics_file, "%s", file);
    std::snprintf(metrics_temp, sizeof metrics_temp, "%s%s", file, metrics_temp_suffix);
    return 1;
}

void start_metrics(const char* file, const char* instance, const char* version)
{
    int aimed = aim_metrics(file, instance, version);
    if (aimed < 0) {
        window_message_box(nullptr, metrics_name_error, error_caption, box_error_icon);
        window_tell_cause(nullptr, metrics_name_cause);
        return;
    }
    if (aimed == 0)
        return;
    // No thread, no file: one that is never rewritten would look like a relay
    // whose figures stand still.
    if (thread_start(metrics_thread) < 0) {
        // The lock is needed although no writer runs, as end_metrics or write_metrics_file may be
        // called from another thread.
        std::lock_guard<std::mutex> hold(metrics_lock);
        metrics_file[0] = '\0';
    }
}

int write_metrics_file()
{
    int error;
    int result;
    {
        std::lock_guard<std::mutex> hold(metrics_lock);
        result = write_locked(&error);
        // Decided while the lock is still held: -1 for an ended or unaimed writer is returned
        // without a word, and only a real failure goes on to be told.
        if (result == 0 || metrics_ended || metrics_file[0] == '\0')
            return result;
    }
    // Outside the block, so the lock is free while a box is open.
    tell_failure(error);
    return -1;
}

void end_metrics()
{
    // Waits here for a write under way, so the removal below cannot be undone by that write
    // finishing later.
    std::lock_guard<std::mutex> hold(metrics_lock);
    // A second call does nothing, so it cannot remove a file made under that name since.
    if (metrics_ended)
        return;
    // Set before the removal and under the same lock: any later write_locked sees it and does not
    // bring the file back.
    metrics_ended = true;
    metrics_wake.notify_all();
    if (metrics_file[0] == '\0')
        return;
    (void)std::remove(metrics_file);
    (void)std::remove(metrics_temp);
}
