// The metrics file for the node exporter's textfile collector, written every 10 s by a
// thread of its own so that no relay or announcement pass ever waits on a disk.
#pragma once

#include "common/caller_counts.h"
#include "relay/figures.h"

#include <cstdint>

constexpr int metrics_interval_seconds = 10;
constexpr int metrics_file_mode = 0644;      // the exporter runs as a user of its own
constexpr int metrics_name_size = 1024;      // a longer file name is refused
constexpr int metrics_label_size = 128;      // the instance and the version, cut to fit
constexpr int metrics_text_size = 32768;     // the whole file: 5 KiB, and 15 KiB with the longest labels
constexpr int metrics_failure_quiet = 3600;  // after the first failure's pair, a line an hour at most
constexpr const char metrics_temp_suffix[] = ".tmp";

// The first write that fails: an error box (a line on the console) and its cause.
constexpr const char metrics_error_format[] = "write_metrics_file: %s: %d\r\n";
constexpr const char metrics_cause_format[] = "metrics file %s not written (error %d: %s); the last one stays.";
// At most once an hour while the writes still fail.
constexpr const char metrics_still_format[] =
    "metrics file %s still not written (error %d: %s): %llu writes failed since the last line.";
constexpr const char metrics_name_error[] = "start_metrics: the metrics file's name is too long\r\n";
constexpr const char metrics_name_cause[] = "no metrics file is written: its name has 1024 characters or more.";

// What every series carries, and the build-info gauge.
struct metrics_labels {
    char relay[2 * metrics_label_size];    // the instance, escaped for the format
    char version[2 * metrics_label_size];  // the program's version, escaped
};
// Cuts the instance and the version to fit, then escapes them.
metrics_labels make_metrics_labels(const char* instance, const char* version);

// The file's text for figures f and c at now (held: a run holds entries): its length, or
// -1 when it does not fit size.
int form_metrics_text(const relay_figures& f, const caller_counts& c, bool held, std::int32_t now,
                      std::int64_t start_time, const metrics_labels& labels, char* buf, int size);

// Aims the writes at file: 1, 0 when none is named, -1 when its name is too long.
int aim_metrics(const char* file, const char* instance, const char* version);
// Starts the writer at the process's start: a write at once, then every 10 s.
void start_metrics(const char* file, const char* instance, const char* version);
// One write of the file, by the writer (or a test where none runs): 0, or -1.
int write_metrics_file();
// Exit: a write under way finishes, then the file is removed.
void end_metrics();
