// The ports file's text. One row per line, each line ended by LF:
//
//   mervyx-ports-1                             the version word
//   written <unix seconds>                     the wall clock at the write
//   entry <index> <player> <internal>          a player's entry
//   rest <player> <internal> <age>             a player's resting port, <age> s old
//
// <player> and <internal> are a.b.c.d:port, as the console's lines write
// them; <internal> is on the game server's address. A release keeps the
// version word while it writes rows that this reader reads: a row of a kind
// it does not know is dropped as a malformed one, so kinds may be added.
//
//   mervyx-ports-1
//   written 1798970000
//   entry 5 203.0.113.7:27005 127.0.0.1:27105
//   rest 203.0.113.9:27005 127.0.0.1:27101 12
//
// The reader judges a row by writing it again and comparing: only the bytes
// this writer gives are taken (no leading zero, no second blank, no CR).
#include "relay/ports_text.h"

#include "common/entry_count.h"
#include "common/text.h"
#include "platform/clock.h"
#include "relay/addresses.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char written_word[] = "written ";
constexpr const char entry_word[] = "entry ";
constexpr const char rest_word[] = "rest ";

struct row_text {
    char t[ports_row_size];
};

// a.b.c.d:port
struct address_words {
    char t[address_text_size];
};
address_words words_of(std::uint32_t addr, std::uint16_t port)
{
    ipv4_address a{};
    a.addr = addr;
    a.port = net_htons(port);
    address_words w;
    net_address_text(&a, w.t);
    return w;
}

// The row's line without its LF, its port on internal_addr; age is a rest's.
row_text form_row(const port_row& r, std::uint32_t internal_addr, std::int32_t age)
{
    row_text line;
    address_words player = words_of(r.player.addr, net_ntohs(r.player.port));
    address_words internal = words_of(internal_addr, r.port);
    if (r.index >= 0)
        std::snprintf(line.t, sizeof line.t, "%s%d %s %s", entry_word, r.index, player.t, internal.t);
    else
        std::snprintf(line.t, sizeof line.t, "%s%s %s %d", rest_word, player.t, internal.t, static_cast<int>(age));
    return line;
}

// a.b.c.d:port at *p up to stop, a port of 0 included.
bool read_address(const char** p, char stop, std::uint32_t* addr, std::uint16_t* port)
{
    unsigned v;
    if (!read_dotted_address(p, ':', addr) || !read_field(p, stop, 65535, &v))
        return false;
    *port = static_cast<std::uint16_t>(v);
    return true;
}

// A row read: what its words say, before it is judged.
struct read_row {
    port_row row;
    std::uint32_t internal_addr;
    unsigned age;
};

// Reads line (NUL-ended, no LF) as a row: false when it is no row this writer gives.
bool read_row_line(const char* line, read_row* out)
{
    read_row r{};
    r.row.player.family = net_af_inet;
    const char* p = line;
    bool read = false;
    if (std::strncmp(p, entry_word, sizeof entry_word - 1) == 0) {
        p += sizeof entry_word - 1;
        unsigned index;
        read = read_field(&p, ' ', entry_count - 1, &index) &&
               read_address(&p, ' ', &r.row.player.addr, &r.row.player.port) &&
               read_address(&p, '\0', &r.internal_addr, &r.row.port);
        r.row.index = static_cast<int>(index);
    } else if (std::strncmp(p, rest_word, sizeof rest_word - 1) == 0) {
        p += sizeof rest_word - 1;
        r.row.index = -1;
        read = read_address(&p, ' ', &r.row.player.addr, &r.row.player.port) &&
               read_address(&p, ' ', &r.internal_addr, &r.row.port) &&
               read_field(&p, '\0', ports_trust_seconds, &r.age);
    }
    if (!read)
        return false;
    r.row.player.port = net_htons(r.row.player.port);
    row_text again = form_row(r.row, r.internal_addr, static_cast<std::int32_t>(r.age));
    if (std::strcmp(again.t, line) != 0)
        return false;
    *out = r;
    return true;
}

// Whether two rows name one player, one internal port or one entry.
bool clash(const port_row& a, const port_row& b)
{
    return same_address(&a.player, &b.player) || a.port == b.port || (a.index >= 0 && a.index == b.index);
}

// Whether row r may give its port back: on the relay's own address, none of
// its two ports, a player's port, and still resting after the file's age.
bool trusted(const read_row& r, std::int32_t file_age)
{
    std::uint16_t port = r.row.port;
    return r.internal_addr == server_addr.addr && port != 0 && port != net_ntohs(server_addr.port) &&
           port != net_ntohs(external_addr.port) && r.row.player.port != 0 &&
           file_age + static_cast<std::int32_t>(r.age) < ports_trust_seconds;
}

// The next line of text at *at (before end) into line, without its LF: false
// at the end, or for a line without its LF or too long (line is then "").
bool next_line(const char** at, const char* end, char (&line)[ports_row_size], bool* whole)
{
    if (*at >= end)
        return false;
    const char* lf = static_cast<const char*>(std::memchr(*at, '\n', static_cast<std::size_t>(end - *at)));
    const char* stop = lf != nullptr ? lf : end;
    auto n = static_cast<std::size_t>(stop - *at);
    *whole = lf != nullptr && n < sizeof line && std::memchr(*at, '\0', n) == nullptr;
    if (*whole)
        std::memcpy(line, *at, n);
    line[*whole ? n : 0] = '\0';
    *at = lf != nullptr ? lf + 1 : end;
    return true;
}

// The file's age in seconds from its header, or -1 when the header is not this version's.
std::int32_t read_header(const char** at, const char* end, std::int64_t wall_now)
{
    char line[ports_row_size];
    bool whole;
    if (!next_line(at, end, line, &whole) || !whole || std::strcmp(line, ports_version_word) != 0)
        return -1;
    if (!next_line(at, end, line, &whole) || !whole || std::strncmp(line, written_word, sizeof written_word - 1) != 0)
        return -1;
    const char* p = line + sizeof written_word - 1;
    unsigned written;
    char again[ports_row_size];
    if (!read_field(&p, '\0', 0xFFFFFFFFu, &written))
        return -1;
    std::snprintf(again, sizeof again, "%s%u", written_word, written);
    if (std::strcmp(again, line) != 0)
        return -1;
    std::int64_t age = wall_now - static_cast<std::int64_t>(written);
    return age >= 0 && age < ports_trust_seconds ? static_cast<std::int32_t>(age) : -1;
}

}  // namespace

int form_ports_text(const port_row* rows, int count, std::int32_t now, std::int64_t wall_now, char* buf, int size)
{
    int len = std::snprintf(buf, static_cast<std::size_t>(size), "%s\n%s%lld\n", ports_version_word, written_word,
                            static_cast<long long>(wall_now));
    if (len < 0 || len >= size || count > ports_row_max)
        return -1;
    for (int i = 0; i < count; i++) {
        std::int32_t age = rows[i].index >= 0 ? 0 : seconds_between(now, rows[i].since);
        if (age < 0 || age >= ports_trust_seconds)
            continue;  // a rest that has ended since the copy
        row_text line = form_row(rows[i], server_addr.addr, age);
        int n = std::snprintf(buf + len, static_cast<std::size_t>(size - len), "%s\n", line.t);
        if (n < 0 || n >= size - len)
            return -1;
        len += n;
    }
    return len;
}

int read_ports_text(const char* text, int len, std::int32_t now, std::int64_t wall_now, port_row (&rows)[ports_row_max])
{
    const char* at = text;
    const char* end = text + len;
    std::int32_t file_age = read_header(&at, end, wall_now);
    if (file_age < 0)
        return 0;
    // Every row that reads, so that a clash with a row refused for its
    // address still drops both: neither tells which of the two is true.
    read_row read[ports_row_max];
    int n = 0;
    char line[ports_row_size];
    bool whole;
    for (int lines = 0; lines < ports_row_max && next_line(&at, end, line, &whole); lines++)
        if (whole && read_row_line(line, &read[n]))
            n++;
    // 64 rows, each against the others: some 4,000 compares, once a process.
    int count = 0;
    for (int i = 0; i < n; i++) {
        bool alone = true;
        for (int j = 0; j < n && alone; j++)
            alone = j == i || !clash(read[i].row, read[j].row);
        if (!alone || !trusted(read[i], file_age))
            continue;
        rows[count] = read[i].row;
        rows[count].since = seconds_after(now, -(file_age + static_cast<std::int32_t>(read[i].age)));
        count++;
    }
    return count;
}
