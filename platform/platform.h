// The thin layer through which the engine reaches its host.
//
// Everything above platform/ includes this header and no host header. Each host
// backend (posix/, win32/) implements the same set of functions; each front-end
// (console/, fltk/, win32/) implements the window operations behind one table.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Sockets

// A socket handle: a file descriptor on POSIX, a SOCKET on Winsock. -1 is none.
using net_socket = std::intptr_t;
constexpr net_socket no_socket = -1;

// An IPv4 socket address in the host's own 16-byte form.
//
//   offset 0  2 bytes  family, AF_INET (2) on both hosts
//   offset 2  2 bytes  port, network order
//   offset 4  4 bytes  IPv4 address, network order
//   offset 8  8 bytes  zero
struct ipv4_address {
    std::uint16_t family;
    std::uint16_t port;
    std::uint32_t addr;
    std::uint8_t zero[8];
};
static_assert(sizeof(ipv4_address) == 16);

constexpr std::uint16_t net_af_inet = 2;
constexpr std::uint32_t net_addr_none = 0xFFFFFFFFu;  // what inet_addr gives for a bad text

constexpr std::uint16_t net_htons(std::uint16_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::uint16_t>((v << 8) | (v >> 8));
    else
        return v;
}
constexpr std::uint16_t net_ntohs(std::uint16_t v) { return net_htons(v); }

// Start and release of the socket layer (WSAStartup / WSACleanup; no-ops on POSIX).
void net_startup();
void net_cleanup();
// Aborts a blocking call of the socket layer (WSACancelBlockingCall; no-op on POSIX).
void net_cancel_blocking_call();

// The host's last socket error number (errno, or WSAGetLastError) and the host's
// own number for "address in use" (EADDRINUSE, or WSAEADDRINUSE 10048).
int net_last_error();
int net_addr_in_use_error();
// The host's numbers for a refused connect and a connect that timed out
// (ECONNREFUSED, ETIMEDOUT; WSAECONNREFUSED 10061, WSAETIMEDOUT 10060).
int net_refused_error();
int net_timed_out_error();
// The host's own words for a socket error number, into buf of len bytes.
void net_error_text(int error, char* buf, int len);
// The host's number for a receive on a datagram socket that fails because an
// earlier datagram sent from it was refused ("port unreachable"): Winsock's
// WSAECONNRESET (10054), which it gives on the socket's next receive; POSIX's
// ECONNREFUSED, which Linux gives an unconnected socket only with IP_RECVERR
// (never set here). Such a receive took no datagram and the socket is sound.
int net_send_refused_error();

// Blocking IPv4 sockets. Results as the BSD calls: -1 on failure.
net_socket net_udp_socket();
net_socket net_tcp_socket();
// Every socket the engine closes goes through here; a watched socket is
// unwatched first, so its number can come back as a new socket's. Only the
// relay thread, which watches, calls it.
int net_close(net_socket s);
// Closes a TCP socket. Only datagram sockets are ever watched, so this leaves
// the relay loop's watch alone, and any thread may call it.
int net_close_stream(net_socket s);
int net_bind(net_socket s, const ipv4_address* addr);
int net_sendto(net_socket s, const void* buf, int len, const ipv4_address* to);
// Receives one datagram. A datagram longer than len is a failed receive, as on
// Winsock, never a cut one. *from_len is in: room, out: the sender's length.
int net_recvfrom(net_socket s, void* buf, int len, ipv4_address* from, int* from_len);

// Batches of datagrams for the relay's forwarding. Each datagram of a batch
// names storage of the caller's own; nothing is copied or allocated here.
constexpr int net_batch_max = 64;  // the most a batch call takes; Windows takes one
struct net_datagram {
    char* data;         // a receive's room, or the bytes to send
    int len;            // the length received (at most the room), or to send
    bool too_long;      // received: longer than the room; its bytes are not all there
    ipv4_address peer;  // received: the sender; to send: the destination
};
// Takes what waits on s, up to max datagrams (at most net_batch_max), each into
// room bytes at its data, without waiting for more: the count, 0 when nothing
// waits, or -1 when the receive failed. A datagram longer than room is received
// with too_long set, never as a failed receive.
int net_recv_batch(net_socket s, net_datagram* batch, int max, int room);
// Whether net_recv_batch may give more than one datagram, and so may be called
// again on a socket in the same pass: true where a receive that finds nothing
// returns at once (POSIX, MSG_DONTWAIT); false where a batch is one datagram
// and a receive from an empty socket waits for the next datagram (Winsock,
// whose sockets stay blocking). There a socket is received from once a pass,
// and only when the pass's wait found it readable.
bool net_recv_gives_many();
// Sends batch[0..count) from s, in order, each to its peer: how many were sent
// before the first that failed, count when all went.
int net_send_batch(net_socket s, const net_datagram* batch, int count);
// Asks for a receive buffer of about bytes for a datagram socket; the host may
// grant less (Linux caps it at net.core.rmem_max). A refusal is ignored.
void net_set_receive_buffer(net_socket s, int bytes);
// Where s is bound, when it is an IPv4 datagram socket: 0 with *addr, or -1
// for any other socket or none. A socket not bound gives address 0 and port 0
// (POSIX) or -1 (Winsock).
int net_udp_bound_address(net_socket s, ipv4_address* addr);
int net_send(net_socket s, const void* buf, int len);
int net_recv(net_socket s, void* buf, int len);

// Connects with a bound on the wait: 0 when connected, -1 on refusal, error or
// time-out. The socket stays blocking.
int net_connect_timed(net_socket s, const ipv4_address* to, int timeout_ms);
// Waits until s is readable (or writable): 1 ready, 0 time-out, -1 failure.
int net_wait_readable(net_socket s, int timeout_ms);
int net_wait_writable(net_socket s, int timeout_ms);

// The relay loop's wait. A socket is watched from when it is made until it is
// closed, under a tag of the caller's (the relay: 0 the external socket, 1 +
// index for an entry); a wait gives the tags of the sockets ready to be read.
constexpr int net_watch_max = 65;  // the external socket and all 64 entries
// Watches s under tag, or gives a watched s the new tag: 0, or -1.
int net_watch(net_socket s, int tag);
// Stops watching s; nothing when it is not watched. net_close calls it.
void net_unwatch(net_socket s);
// Waits at most timeout_seconds until a watched socket is readable (or has an
// error for the next call on it to report), and writes the tags of the ready
// ones to tags, at most max of them: their count, 0 on time-out, -1 on failure.
// A socket left out for want of room is ready again at the next wait.
int net_wait(int* tags, int max, int timeout_seconds);

// Host name of this machine into buf (NUL-terminated): 0, or -1 on failure.
int net_gethostname(char* buf, int len);
// First IPv4 address of a host name, network order: 0, or -1 when it has none.
// The lookup is bounded by timeout_ms where the host allows it.
int net_lookup_host(const char* name, std::uint32_t* addr, int timeout_ms);
// Dotted text to address as the host's inet_addr does (net_addr_none for bad text).
std::uint32_t net_inet_addr(const char* text);
// Address to dotted text ("a.b.c.d") into buf of len bytes.
void net_inet_ntoa(std::uint32_t addr, char* buf, int len);

// ---------------------------------------------------------------------------
// Files

// Opens name for reading (text mode) when it is a regular file: a stream, or
// nullptr when it is missing, unreadable or anything else, such as a FIFO, a
// device or a folder. The open itself never waits, so a FIFO without a writer
// cannot hold the caller. (POSIX: O_NONBLOCK, then fstat.)
std::FILE* file_open_regular(const char* name);
// Creates temp for writing (binary), exclusively and never through a link: a
// stale temp, a leftover file or a planted link, is removed first, never
// followed, and if another takes its place meanwhile the create fails. The new
// file gets the permission bits of `like` when that exists, otherwise the
// process's default. A stream, or nullptr.
std::FILE* file_create_temp(const char* temp, const char* like);
// Flushes f, makes its content durable and closes it: 0, or -1 when any of it
// failed. f is closed either way.
int file_close_durable(std::FILE* f);
// Puts the finished file `from` in place of `to` in one step, replacing `to`
// when it exists: 0, or -1 with both files as they were. (POSIX: rename;
// Windows: MoveFileEx with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH,
// since rename does not replace there.)
int file_replace(const char* from, const char* to);

// ---------------------------------------------------------------------------
// Threads

// Starts fn on a detached thread of its own: 0, or -1 when it could not start.
int thread_start(void (*fn)());
// Raises the calling thread to the highest priority the host grants without
// special setup, and gives the nice value it then runs at: -20 when the host's
// highest was granted (on Windows, THREAD_PRIORITY_TIME_CRITICAL), else what
// the thread got. A refusal is no failure.
int thread_raise_priority();

// A wake-up from one thread to another: give never waits, take waits until a
// gift is there and uses it up. Gifts add up, so none is lost to a race.
using thread_signal = void*;
// A new signal with no gift, or null when the host cannot make one. It lives
// as long as the process.
thread_signal thread_signal_make();
void thread_signal_give(thread_signal s);
void thread_signal_take(thread_signal s);

// ---------------------------------------------------------------------------
// Clock

// Whole seconds of a monotonic clock. Compare two readings by their difference
// (seconds_between below), which stays right across the wrap of the 32 bits.
std::int32_t clock_seconds();
// Tests hold the clock at a value of their own; clock_release goes back to the host's.
void clock_hold(std::int32_t seconds);
void clock_release();
// Milliseconds of the host's monotonic clock, never held: for bounds on waits.
std::int64_t clock_real_ms();

// Sums of clock_seconds() readings, done modulo 2^32 so that they stay right
// across the wrap. seconds_between is later - earlier, negative when the one
// given as later is the earlier.
constexpr std::int32_t seconds_between(std::int32_t later, std::int32_t earlier)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) - static_cast<std::uint32_t>(earlier));
}
// The reading delta seconds after now.
constexpr std::int32_t seconds_after(std::int32_t now, std::int32_t delta)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) + static_cast<std::uint32_t>(delta));
}
// Milliseconds from now (clock_real_ms) until deadline, at most cap; 0 once it is past.
int time_left(std::int64_t deadline, int cap);

// ---------------------------------------------------------------------------
// Diagnostic lines

// Writes text to standard output exactly as given and flushes it. When standard
// output is the journal's stream, the text loses its CR bytes and ends with a
// line feed. Any thread; a text is never mixed with another thread's.
void diag_write(const char* text);
// Whether standard output is the journal's stream, as the host backend tells
// (POSIX: the stream that systemd names in JOURNAL_STREAM; Windows has none).
bool standard_output_is_journal();

// Lines that an outsider can cause as often as it likes. Each kind is written
// at most once in each second of clock_seconds(); the others are counted. Only
// the relay thread writes them.
constexpr int diag_no_entries = 0;       // no internal entries left
constexpr int diag_not_from_server = 1;  // received packet not from server
constexpr int diag_player_failed = 2;    // a player gone after a failed send or receive, and its return
constexpr int diag_take_failed = 3;      // the error of a take whose socket cannot be made
constexpr int diag_kind_count = 4;
void diag_write_limited(int kind, const char* text);
// Whether a line of kind may be written now, by whichever way it is written:
// true at most once in each second of clock_seconds(); false counts it as left out.
bool diag_line_allowed(int kind);
// Counts one line of kind as left out, unasked: one that goes with a line left out.
void diag_leave_out(int kind);
// How many lines of kind were left out since the process started; any thread.
std::uint64_t diag_left_out(int kind);
// Tests: the next line of every kind is written, whatever second it comes in.
void diag_forget_seconds();
// Flushes what is buffered and ends the process with code at once: no
// destructors run and no thread is waited for.
[[noreturn]] void process_exit(int code);

// ---------------------------------------------------------------------------
// Service manager

// Tells a service manager that watches the process (systemd's watchdog) that
// the relay loop still makes its passes: called once per pass, it sends at most
// one word a second, and nothing at all when no manager listens.
void service_alive();

// The service manager's store of sockets (systemd's file-descriptor store): it
// holds them open, bound and with what they queued, while no process runs, and
// hands them to the next process it starts, so a restart or a crash costs no
// socket its port. Without a manager listening (or on Windows) nothing is
// stored, removed or handed over. Names hold letters, digits, '.', '-', '_'.
// systemd drops a stored socket at its first error (EPOLLERR), so no socket
// that may be stored is ever connected or given IP_RECVERR: unconnected, a
// datagram socket shows no error of a refused send.
constexpr int stored_name_size = 256;  // a name and its NUL: the manager's names have at most 255
constexpr int stored_max = 128;        // sockets taken at once; the units let 65 be stored
// Puts a copy of s in the store under name (FDSTORE=1); s stays the caller's.
void service_store_socket(net_socket s, const char* name);
// Takes every socket stored under name out of the store (FDSTOREREMOVE=1).
// Whatever this process closes, a socket that the store still holds keeps its
// port bound: so this comes before the close.
void service_remove_socket(const char* name);
struct stored_socket {
    net_socket sock;
    char name[stored_name_size];  // the name it was stored under, as the manager gives it
};
// The sockets that the manager handed this process at its start (LISTEN_FDS,
// LISTEN_PID and LISTEN_FDNAMES), at most stored_max of them into out: their
// count. The first call takes them, and the variables go with it, so no child
// inherits them; every later call gives 0. Beyond stored_max, each is removed
// from the store and closed here.
int service_take_stored_sockets(stored_socket (&out)[stored_max]);

// ---------------------------------------------------------------------------
// Window operations
//
// The front-end behind them is chosen at start-up. Each operation may be called
// from any thread but the window's own (the relay thread, the announcement
// thread), from several at once, while the window exists, and returns once the
// window holds the change.

using window_handle = void*;

// One entry's figures, for a front-end that lists the players: written by the
// relay thread alone, read by the front-end at any moment.
struct player_figures {
    std::atomic<std::int32_t> taken_time;  // clock_seconds() when the entry was taken
    std::atomic<std::uint32_t> in;         // datagrams from the player to the game server
    std::atomic<std::uint32_t> out;        // datagrams from the game server to the player
};

// The dialog procedure's messages, with the values the Windows dialog manager uses.
constexpr unsigned wm_destroy = 0x0002;
constexpr unsigned wm_initdialog = 0x0110;
constexpr unsigned wm_command = 0x0111;
// WM_APP: the console's standard input has ended, so no command can come any
// more; the dialog ends once no run is active. Windows never sends it.
constexpr unsigned wm_input_ended = 0x8000;
using dialog_procedure = int (*)(window_handle w, unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);

// Message box looks.
constexpr unsigned box_plain = 0x00;
constexpr unsigned box_error_icon = 0x10;  // MB_ICONERROR

struct window_backend {
    void (*set_text)(window_handle w, int id, const char* text);
    void (*set_number)(window_handle w, int id, unsigned number);
    void (*enable)(window_handle w, int id, bool enabled);
    // Shows a modal box (owner may be null) and returns once it is dismissed.
    void (*message_box)(window_handle owner, const char* text, const char* caption, unsigned look);
    // Runs the dialog until end_dialog; gives end_dialog's value.
    int (*run_dialog)(dialog_procedure proc);
    void (*end_dialog)(window_handle w, int result);
    // A player took entry index: line is "Player: <player> via <internal>"
    // ("Player back: ..." on its own resting port, "Player kept: ..." for an
    // entry taken back after a restart), which the entry stands for until it
    // is gone; figures stay the entry's until then.
    void (*player_taken)(window_handle w, int index, const char* line, const player_figures* figures);
    // Entry index is free again: line says why, or is null when there is no
    // line (the run ended, or the line was left out). Only the console shows
    // these; the windows have no room for them.
    void (*player_gone)(window_handle w, int index, const char* line);
    // The rest may be null where the front-end has no use for them.
    // The relay thread runs at nice value nice (what thread_raise_priority gave).
    void (*show_priority)(window_handle w, int nice);
    // Follows the error box of a failed socket call: the address it was for
    // (null when none) and the host's error number.
    void (*explain_error)(window_handle w, const ipv4_address* where, int error);
    // Why something failed that shows in no box (an announcement), in plain
    // words: the console writes "Cause: <text>".
    void (*tell_cause)(window_handle w, const char* text);
    // A player took entry index back and its line was left out: the front-end
    // lists the entry as after player_taken, and writes nothing.
    void (*player_listed)(window_handle w, int index, const char* line, const player_figures* figures) = nullptr;
    // The message box is a line written at once (the console), not a box that
    // waits for the operator: a failure that recurs may show it again, at most
    // once a second, where a box opens once a run.
    bool box_is_a_line = false;
};

// The front-end in use; set once by the process entry, before any window
// operation. Until then it is the host's plain one (console, or the Windows dialog).
extern const window_backend* window_front_end;

void window_set_text(window_handle w, int id, const char* text);
void window_set_number(window_handle w, int id, unsigned number);
void window_enable(window_handle w, int id, bool enabled);
void window_message_box(window_handle owner, const char* text, const char* caption, unsigned look);
int window_run_dialog(dialog_procedure proc);
void window_end_dialog(window_handle w, int result);
void window_player_taken(window_handle w, int index, const char* line, const player_figures* figures);
void window_player_gone(window_handle w, int index, const char* line);
void window_player_listed(window_handle w, int index, const char* line, const player_figures* figures);
bool window_box_is_a_line();
void window_show_priority(window_handle w, int nice);
void window_explain_error(window_handle w, const ipv4_address* where, int error);
void window_tell_cause(window_handle w, const char* text);

// The front-ends; each is built only on the hosts it serves.
extern const window_backend console_front_end;  // POSIX hosts
extern const window_backend win32_front_end;    // Windows
extern const window_backend service_front_end;  // Windows, run as a service: the console's lines in its log
// The window with FLTK on Linux. fltk_open_display opens the display that
// DISPLAY names, on the thread that will run the dialog: 0 when it opened and
// fltk_front_end can be used, -1 when there is none or it cannot be opened.
extern const window_backend fltk_front_end;
int fltk_open_display();
