// The announcement: one short TCP exchange that lists this relay's game server
// with the master server.
#pragma once

extern bool first_submit;  // no announcement made yet: the next one fetches the info page

constexpr int cause_size = 256;  // the host's words for an error take up to some 100

// What the operator is told of an announcement beside its result: each the
// text of a "Cause:" line, or "" when there is nothing to tell.
struct announce_report {
    char master_file[cause_size];  // master.ini was there but refused or unreadable: why, and what was used instead
    char failure[cause_size];      // the exchange failed: the master server and why
    const char* why;               // null when it completed, else one of the texts of why below
};

// Announces the external port within announce_wait_ms: 0, or -1; report is filled in
// on every path.
int submit_server(unsigned port, announce_report* report = nullptr);

constexpr int announce_wait_ms = 5000;

constexpr const char submitting_text[] = "Submitting server.\n\r";

// The causes. A failure names the master server as "<a.b.c.d>:<port>".
// master.ini's cause ends with the address the announcement used instead.
constexpr const char master_file_cause_format[] = "master.ini not used: %s missing or invalid; %s used.";
constexpr const char unreadable_cause_format[] = "master.ini not used: cannot read it (error %d: %s); %s used.";
constexpr const char built_in_used_format[] = "built-in %s:%u";
constexpr const char page_used_format[] = "%s from the info page";
constexpr const char failure_cause_format[] = "master server %s: %s";
constexpr const char refused_text[] = "refused";
constexpr const char no_answer_text[] = "no answer within 5 s";
constexpr const char cut_short_text[] = "reply cut short";
// A failure that the host's error number says more about: "<what> (error <n>: <host's words>)".
constexpr const char no_socket_text[] = "no socket for the exchange";
constexpr const char connect_failed_text[] = "connect failed";
