// The metrics file: the relay's figures (figures.h) in Prometheus's text
// exposition format, as the node exporter's textfile collector reads it,
// written afresh every 10 s by a thread of its own from the process's start,
// so that neither the relay thread nor the announcement thread ever waits on
// a disk. Each write goes to "<file>.tmp", made exclusively and never through
// a link, mode 0644, and is renamed over the file: a reader never sees half a
// file, and a write that fails leaves the last file as it was.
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
// Escapes the instance and the version (backslash, double quote and line
// feed), each cut at metrics_label_size - 1 characters first.
metrics_labels make_metrics_labels(const char* instance, const char* version);

// The file's text for the relay's figures f and its callers' c, read at
// clock_seconds() reading now by a process that started at start_time
// (seconds since the Unix epoch); held is false between runs, when no entry
// holds a socket: its length, or -1 when it does not fit size.
int form_metrics_text(const relay_figures& f, const caller_counts& c, bool held, std::int32_t now,
                      std::int64_t start_time, const metrics_labels& labels, char* buf, int size);

// Takes file (null or "": none), the labels and the process's start time
// for the writes to come: 1, 0 when no file is named, -1 when its name is too
// long (none is written then).
int aim_metrics(const char* file, const char* instance, const char* version);
// Starts the writer for file (null or "": none) with the labels of instance
// and version: it writes at once and then every 10 s until end_metrics. The
// process's start time is taken here. Called once, at the process's start.
void start_metrics(const char* file, const char* instance, const char* version);
// One write of the file, as the writer makes it every 10 s: 0, or -1 when it
// failed (after its lines) or there is no file or it has ended. Only the
// writer thread calls it, or a test where none runs (after aim_metrics).
int write_metrics_file();
// Exit: no write from now on, and the file is removed; a write under way
// finishes first.
void end_metrics();
