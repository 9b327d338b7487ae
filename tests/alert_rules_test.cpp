// The example alerting rules (packaging/mervyx-alert-rules.yml) as Prometheus
// loads them, checked by Debian's promtool, and their firing judged by
// promtool's own rule tests over made-up series: each alert fires when its
// condition holds and stays quiet on the cases beside it.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Named by its full path, so the search path has no say in which promtool runs. Both tests start
// it and neither has a skip, so the program is a precondition of the whole suite.
const char promtool[] = "/usr/bin/promtool";
// The file in the source tree, so an edit to a rule is tested without an install. The path has to
// be absolute: promtool looks for a relative rule_files entry beside the test file, which the
// second test writes into a directory of its own.
const std::string shipped_rules = std::string(MERVYX_SOURCE_DIR) + "/packaging/mervyx-alert-rules.yml";

// Covers only the loading: syntax and expressions are parsed, but no series is evaluated, so a
// wrong threshold passes here and is left to the test below.
TEST(alert_rules, load_as_prometheus_loads_them)
{
    std::string output;
    EXPECT_EQ(run_program(promtool, {"check", "rules", shipped_rules}, MERVYX_SOURCE_DIR, &output), 0) << output;
    // The count is part of the text sought, so a rule added to the file or lost from it fails here
    // until the number is changed: with five rules promtool prints "SUCCESS: 5 rules found" and
    // the search gives npos.
    EXPECT_NE(output.find("SUCCESS: 4 rules found"), std::string::npos) << output;
}

// promtool's rule tests: series given as values at each interval, the alerts
// that must be firing at a time (none listed: none may fire). time() is the
// evaluation time in seconds from 0.
const char rule_tests[] = R"(rule_files: [RULES]
evaluation_interval: 10s
tests:
  # Silent with entries: cs1 from 35 s of silence on; never cs2 (no entries)
  # nor cs3 (never heard: NaN).
  - interval: 10s
    input_series:
      - {series: 'mervyx_game_server_silence_seconds{relay="cs1",instance="h:9100"}', values: '1 1 5 15 25 35 45'}
      - {series: 'mervyx_players{relay="cs1",instance="h:9100"}', values: '2x6'}
      - {series: 'mervyx_callers{relay="cs1",instance="h:9100"}', values: '0x6'}
      - {series: 'mervyx_game_server_silence_seconds{relay="cs2",instance="h:9100"}', values: '35x6'}
      - {series: 'mervyx_players{relay="cs2",instance="h:9100"}', values: '0x6'}
      - {series: 'mervyx_callers{relay="cs2",instance="h:9100"}', values: '0x6'}
      - {series: 'mervyx_game_server_silence_seconds{relay="cs3",instance="h:9100"}', values: 'NaN NaN NaN NaN NaN NaN NaN'}
      - {series: 'mervyx_players{relay="cs3",instance="h:9100"}', values: '0x6'}
      - {series: 'mervyx_callers{relay="cs3",instance="h:9100"}', values: '3x6'}
    alert_rule_test:
      - {eval_time: 40s, alertname: MervyxGameServerSilent}
      - eval_time: 50s
        alertname: MervyxGameServerSilent
        exp_alerts:
          - exp_labels: {severity: critical, relay: cs1, instance: "h:9100"}
            exp_annotations:
              summary: "Relay cs1 on h:9100: no datagram from its game server for 35s while it has entries"
  # Newcomers refused: 3 at 2 min, none after; the alert ends once the 5
  # minutes have passed them.
  - interval: 1m
    input_series:
      - {series: 'mervyx_newcomers_refused_total{relay="cs1",instance="h:9100"}', values: '0 0 3 3 3 3 3 3 3 3'}
    alert_rule_test:
      - {eval_time: 1m, alertname: MervyxNewcomersRefused}
      - eval_time: 2m
        alertname: MervyxNewcomersRefused
        exp_alerts:
          - exp_labels: {severity: warning, relay: cs1, instance: "h:9100"}
            exp_annotations:
              summary: "Relay cs1 on h:9100: 3 datagrams of newcomers refused in 5 minutes, no entry free"
      - {eval_time: 9m, alertname: MervyxNewcomersRefused}
  # Announcements: cs1 fails throughout, cs2 had one success at 30 min.
  - interval: 1m
    input_series:
      - {series: 'mervyx_announcement_last_success{relay="cs1",instance="h:9100"}', values: '0x70'}
      - {series: 'mervyx_announcement_last_success{relay="cs2",instance="h:9100"}', values: '0x29 1 0x40'}
    alert_rule_test:
      - {eval_time: 50m, alertname: MervyxAnnouncementsFailing}
      - eval_time: 65m
        alertname: MervyxAnnouncementsFailing
        exp_alerts:
          - exp_labels: {severity: warning, relay: cs1, instance: "h:9100"}
            exp_annotations:
              summary: "Relay cs1 on h:9100: every announcement to the master server failed for an hour"
  # The file's age: cs1 rewritten every 10 s, cs2 no more after 30 s, another
  # program's file (apt.prom) never, which is not the relays' to tell.
  - interval: 10s
    input_series:
      - {series: 'node_textfile_mtime_seconds{file="/var/lib/prometheus/node-exporter/mervyx-cs1.prom",instance="h:9100"}', values: '0+10x9'}
      - {series: 'node_textfile_mtime_seconds{file="/var/lib/prometheus/node-exporter/mervyx-cs2.prom",instance="h:9100"}', values: '0+10x3 30x6'}
      - {series: 'node_textfile_mtime_seconds{file="/var/lib/prometheus/node-exporter/apt.prom",instance="h:9100"}', values: '0x9'}
    alert_rule_test:
      - {eval_time: 60s, alertname: MervyxMetricsFileStale}
      - eval_time: 70s
        alertname: MervyxMetricsFileStale
        exp_alerts:
          - exp_labels: {severity: warning, file: /var/lib/prometheus/node-exporter/mervyx-cs2.prom, instance: "h:9100"}
            exp_annotations:
              summary: "/var/lib/prometheus/node-exporter/mervyx-cs2.prom on h:9100 not rewritten for 40s"
)";

// Labels and summaries are compared whole, so rewording an annotation in the rules file means
// changing rule_tests too. The times sit on either side of each threshold: cs1's silence is 25 at
// 40 s (quiet) and 35 at 50 s (firing); cs2's file, last written at 30 s, is 30 s old at 60 s
// (quiet) and 40 s old at 70 s (firing).
TEST(alert_rules, fire_on_their_conditions_and_on_nothing_else)
{
    std::string dir = make_test_dir("alert_rules_fire");
    std::string tests = rule_tests;
    // The search is case-sensitive and takes the first match, which is the placeholder in the
    // opening line; 5 is its length. Were the placeholder gone, find would give npos and replace
    // would throw, failing the test.
    tests.replace(tests.find("RULES"), 5, shipped_rules);
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before promtool opens it. A named stream could still hold part of it in
    // its buffer.
    std::ofstream(dir + "/rules_test.yml") << tests;
    std::string output;
    // One alert missing, or one too many, at any listed time makes the exit status nonzero; the
    // output then shows the expected alerts beside those found.
    EXPECT_EQ(run_program(promtool, {"test", "rules", dir + "/rules_test.yml"}, dir, &output), 0) << output;
    EXPECT_NE(output.find("SUCCESS"), std::string::npos) << output;
}

}  // namespace
