// The master info page: the judging of its marker (in process, no TCP), the
// fetch, and what get_master_address makes of it. For the fetch a web host
// stand-in serves the page on port 80 of its own loopback address, one address
// per case so that cases run side by side.
#include "master/info_page.h"
#include "master/master_file.h"
#include "platform/net.h"
#include "tests/peers/tcp_peer.h"
#include "tests/peers/work_dir.h"
#include "tests/support/master_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Loopback addresses of this file: 56-60 the fetch table, 71 the trickling host,
// 72-77, 215 and 218 the fallback table. Nobody listens on port 80 of 127.0.0.79.
constexpr int nobody = 79;

// master.ini as the writer lays it out.
std::string ini_text(const record_text& r, const char* hl)
{
    // The serial goes out as a signed number, so 0xFFFFFFFF is written as "serial=-1". The case
    // with serial -1 compares the file with exactly that text. Lines end in CR LF, and since the
    // tests compare whole files, a change of order or spacing in the writer has to be made here
    // too.
    return std::string("# master.ini - Tarnwick master server info\r\n# don't edit it, you'll fsck it up :)\r\n\r\n") +
           "serial=" + std::to_string(static_cast<std::int32_t>(r.serial)) + "\r\nmaster=" + r.master +
           "\r\nmasterport=" + std::to_string(r.port) + "\r\nweb1=" + r.web1 + "\r\nweb2=" + r.web2 +
           "\r\nhl_path=" + hl + "\r\n";
}

// The complete request, byte for byte: the tests compare for equality, so an added header or a
// port behind the host would fail them.
std::string request_for(const char* path, int host)
{
    return std::string("GET ") + path + " HTTP/1.1\r\nHost: " + loopback(host) + "\r\n\r\n";
}

// There is no Content-Length, so nothing in the head tells the fetch where the page ends. That
// leaves the end marker, the size limit, the close and the time limit, which the cases exercise.
const char http_head[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";

// The parentheses matter: they make a std::string first, and http_head, a plain array, can then be
// joined to it.
std::string page(const std::string& comment) { return http_head + ("<html><head>" + comment) + "</head></html>\n"; }

// One piece, no pause, then the peer closes, so even a page without its end marker comes to an
// end.
peer_reply whole(const std::string& text) { return {{text}, 0, true}; }
// The same single piece, but the connection stays open: the fetch must recognise the end by what
// it has read, or give up.
peer_reply held(const std::string& text) { return {{text}, 0, false}; }

// The serial master.ini holds when each case starts.
constexpr std::uint32_t old_serial = 103200005;
// No page carries this path. It is part of the expected file text, so a rewrite that dropped it
// would be noticed.
const char* const hl = "/srv/hl";

// The serial is old_serial plus one, the smallest step that counts as newer.
const std::string newer =
    "<!--s=103200006 master=127.0.0.60:27100; web1=127.0.0.61/new.htm; web2=127.0.0.62/b.htm; end-->";
const record_text newer_record = {103200006, "127.0.0.60", 27100, "127.0.0.61/new.htm", "127.0.0.62/b.htm"};
// Only the serial equals that of old_record; address, port and both locations differ, so a check
// of the record shows whether the page was really taken.
const std::string same =
    "<!--s=103200005 master=127.0.0.60:27100; web1=127.0.0.61/new.htm; web2=127.0.0.62/b.htm; end-->";
const record_text same_record = {old_serial, "127.0.0.60", 27100, "127.0.0.61/new.htm", "127.0.0.62/b.htm"};
// 11 characters of address and slash plus 88 make 99, the longest location taken; one case adds a
// "b" to reach 100. It has to be defined above page_cases, which keeps its c_str() pointer.
const std::string location_99 = "127.0.0.61/" + std::string(88, 'a');
// Longer than the 640 bytes the fetch reads, so whatever follows it on a page is out of reach.
const std::string padding(700, 'x');

// Address, port and locations appear in no page above, so a field left over from the file cannot
// pass for one taken from a page.
const record_text old_record = {old_serial, "127.0.0.78", 27900, "127.0.0.63/one.htm", "127.0.0.63/two.htm"};

// master_info and master.ini after a page that gave want: on 2 and 1 the
// page's record, which the next announcement reads back from the file; else
// the old record and file, untouched.
void expect_taken_or_kept(int want, const record_text& taken, const std::string& old_file)
{
    if (want > 0) {
        expect_record(taken);
        EXPECT_EQ(read_whole_file(master_file_name), ini_text(taken, hl));
        read_master_file();
        expect_record(taken);
    } else {
        expect_record(old_record);
        EXPECT_EQ(read_whole_file(master_file_name), old_file);
    }
}

// ---------------------------------------------------------------------------
// judge_master_page: a received page's marker, its items and their judgement

struct judge_case {
    const char* name;
    std::string text;   // the page as received
    int want;           // judge_master_page's result
    record_text taken;  // master_info after 2 or 1
};

void PrintTo(const judge_case& c, std::ostream* os) { *os << c.name; }

const judge_case judge_cases[] = {
    {"newer_serial_is_taken", page(newer), 2, newer_record},
    {"same_serial_is_taken", page(same), 1, same_record},
    {"older_serial_is_rejected",
     page("<!--s=103200004 master=127.0.0.60:27100; web1=127.0.0.61/new.htm; web2=; end-->"),
     0,
     {}},
    {"master_without_port_gets_30483",
     page("<!--s=103200006 master=127.0.0.60; web1=127.0.0.61/new.htm; web2=; end-->"),
     2,
     {103200006, "127.0.0.60", 30483, "127.0.0.61/new.htm", ""}},
    {"colon_after_the_semicolon_leaves_30483",
     page("<!--s=103200006 master=127.0.0.60; web1=127.0.0.61/a:8080.htm; web2=; end--> 12:34"),
     2,
     {103200006, "127.0.0.60", 30483, "127.0.0.61/a:8080.htm", ""}},
    {"minus_sign_serial_is_the_largest",
     page("<!--s=-1 master=127.0.0.60:27100; web1=127.0.0.61/new.htm; web2=; end-->"),
     2,
     {0xFFFFFFFFu, "127.0.0.60", 27100, "127.0.0.61/new.htm", ""}},
    {"page_without_web2_fails",
     page("<!--s=103200006 master=127.0.0.60:27100; web1=127.0.0.61/new.htm; end-->"),
     -1,
     {}},
    {"items_before_the_marker_do_not_count",
     page("master=127.0.0.60:27100; web1=127.0.0.61/new.htm; web2=; <!--s=103200006 end-->"),
     -1,
     {}},
    {"items_in_any_order_status_not_read",
     "HTTP/1.1 404 Not Found\r\n\r\n<!--s= 103200006 web2=127.0.0.62/b.htm; ignored web1=127.0.0.61/new.htm;"
     "master=127.0.0.60:27100; end-->",
     2,
     {103200006, "127.0.0.60", 27100, "127.0.0.61/new.htm", "127.0.0.62/b.htm"}},
    {"web1_with_cr_lf_is_refused",
     page("<!--s=103200006 master=127.0.0.60:27100; web1=127.0.0.61/a.htm\r\nX-Injected: 1; web2=; end-->"),
     -1,
     {}},
    {"web1_of_100_characters_is_refused",
     page("<!--s=103200006 master=127.0.0.60:27100; web1=" + location_99 + "b; web2=; end-->"),
     -1,
     {}},
    {"web1_of_99_characters_is_taken",
     page("<!--s=103200006 master=127.0.0.60:27100; web1=" + location_99 + "; web2=; end-->"),
     2,
     {103200006, "127.0.0.60", 27100, location_99.c_str(), ""}},
    {"web1_without_semicolon_is_refused",
     page("<!--s=103200006 master=127.0.0.60:27100; web2=; web1=127.0.0.61/new.htm end-->"),
     -1,
     {}},
    {"address_0_is_rejected",
     page("<!--s=103200006 master=0.0.0.0:27100; web1=127.0.0.61/new.htm; web2=; end-->"),
     0,
     {}},
    // A name where the address belongs, or the broadcast address itself, reads
    // as all ones: as good as no master item, and its serial is not taken.
    {"host_name_as_master_is_refused",
     page("<!--s=103200006 master=master.example.org:30483; web1=127.0.0.61/new.htm; web2=; end-->"),
     -1,
     {}},
    {"broadcast_address_as_master_is_refused",
     page("<!--s=103200006 master=255.255.255.255; web1=127.0.0.61/new.htm; web2=; end-->"),
     -1,
     {}},
    {"port_0_is_rejected",
     page("<!--s=103200006 master=127.0.0.60:65536; web1=127.0.0.61/new.htm; web2=; end-->"),
     0,
     {}},
    {"empty_web1_is_rejected", page("<!--s=103200006 master=127.0.0.60:27100; web1=; web2=; end-->"), 0, {}},
    // master.ini keeps a location as one word: a page's value with a blank in
    // it would be written there and read back otherwise, or not at all.
    {"web1_of_a_blank_is_refused", page("<!--s=103200006 master=127.0.0.60:27100; web1= ; web2=; end-->"), -1, {}},
    {"web1_with_a_blank_inside_is_refused",
     page("<!--s=103200006 master=127.0.0.60:27100; web1=127.0.0.61/a b.htm; web2=; end-->"),
     -1,
     {}},
    {"web1_with_a_blank_in_front_is_refused",
     page("<!--s=103200006 master=127.0.0.60:27100; web1= 127.0.0.61/new.htm; web2=; end-->"),
     -1,
     {}},
    {"web2_with_a_blank_is_refused",
     page("<!--s=103200006 master=127.0.0.60:27100; web1=127.0.0.61/new.htm; web2=127.0.0.62/b.htm ; end-->"),
     -1,
     {}},
    {"web2_of_blanks_only_is_empty",
     page("<!--s=103200006 master=127.0.0.60:27100; web1=127.0.0.61/new.htm; web2=   ; end-->"),
     2,
     {103200006, "127.0.0.60", 27100, "127.0.0.61/new.htm", ""}},
};

class page_judgement : public ::testing::TestWithParam<judge_case> {
  protected:
    work_dir dir;
};

TEST_P(page_judgement, takes_a_sound_page_and_keeps_the_file_otherwise)
{
    const judge_case& c = GetParam();
    const std::string old_file = ini_text(old_record, hl);
    write_whole_file(master_file_name, old_file);
    read_master_file();

    EXPECT_EQ(judge_master_page(c.text.c_str()), c.want);
    expect_taken_or_kept(c.want, c.taken, old_file);
}

INSTANTIATE_TEST_SUITE_P(cases, page_judgement, ::testing::ValuesIn(judge_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// fetch_master_page: the request and the receiving, over TCP

struct page_case {
    const char* name;
    // Last number of the loopback address. It must be unique in this file, because the cases share
    // one port and may run at the same time.
    int host;
    peer_reply reply;
    // 2: a newer serial was taken; 1: the same serial was taken; 0: the page was readable but
    // rejected, for an older serial, address 0, port 0 or an empty web1; -1: no readable page was
    // had.
    int want;           // fetch_master_page's result
    record_text taken;  // master_info after 2 or 1
};

// googletest finds this by argument type and prints the name; without it a failure would show the
// struct's raw bytes.
void PrintTo(const page_case& c, std::ostream* os) { *os << c.name; }

const page_case page_cases[] = {
    {"items_over_several_segments",
     56,
     {{"HTTP/1.1 200 OK\r\n\r\n<!--s", "=10320", "0006 mas", "ter=127.0.0.60:2", "7100; web1=127.0.0",
       ".61/new.htm; we", "b2=127.0.0.62/b.htm", "; end-", "->"},
      100,
      false},
     2,
     newer_record},
    {"short_page_on_a_held_connection_fails", 57, held(http_head + newer.substr(0, newer.size() - 6)), -1, {}},
    {"short_page_then_close_is_read", 58, whole(http_head + newer.substr(0, newer.size() - 6)), 2, newer_record},
    {"stops_at_640_bytes_without_end", 59,
     held(page("<!--s=103200006 master=127.0.0.60:27100; web1=127.0.0.61/new.htm; web2=127.0.0.62/b.htm;" + padding)),
     2, newer_record},
    {"marker_after_640_bytes_is_not_seen", 60, {{http_head + padding, newer}, 300, false}, -1, {}},
};

class info_page : public ::testing::TestWithParam<page_case> {
  protected:
    work_dir dir;
};

TEST_P(info_page, is_fetched_and_judged)
{
    const page_case& c = GetParam();
    const std::string old_file = ini_text(old_record, hl);
    write_whole_file(master_file_name, old_file);
    read_master_file();
    tcp_peer web(loopback(c.host).c_str(), info_page_port, {c.reply});

    EXPECT_EQ(fetch_master_page(loopback(c.host).c_str(), "/m.htm"), c.want);

    web.stop();
    auto seen = web.connections();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request, request_for("/m.htm", c.host));
    expect_taken_or_kept(c.want, c.taken, old_file);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(cases, info_page, ::testing::ValuesIn(page_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A limit on each single wait would not end this fetch; it takes a limit on the whole. The head
// and opening tags are 56 bytes and the items 89, so the items are complete at byte 145, roughly
// 14.5 seconds in. The result is still -1: running out of time is a failure, whatever has arrived
// by then.
TEST(info_page_fetch, trickling_host_is_cut_at_15_seconds)
{
    work_dir dir;
    const std::string old_file = ini_text(old_record, hl);
    write_whole_file(master_file_name, old_file);
    read_master_file();
    // One byte every 100 ms: every wait sees data, but the items are complete long
    // before the 640th byte, which would come only after a minute.
    std::string text = page(newer.substr(0, newer.size() - 6) + padding);
    peer_reply trickle{{}, 100, true};
    // One piece per character, so that the pause falls between single bytes.
    for (char ch : text)
        trickle.pieces.push_back(std::string(1, ch));
    tcp_peer web(loopback(71).c_str(), info_page_port, {trickle});

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_master_page(loopback(71).c_str(), "/m.htm"), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // hang guard only
    expect_record(old_record);
    EXPECT_EQ(read_whole_file(master_file_name), old_file);
}

// Nothing listens there, so the connection itself fails, with the same -1 as an unreadable page.
TEST(info_page_fetch, refused_connection_fails)
{
    work_dir dir;
    EXPECT_EQ(fetch_master_page(loopback(nobody).c_str(), "/m.htm"), -1);
}

TEST(info_page_fetch, dotted_host_resolves_without_lookup)
{
    // Starts at 0, so the check below passes only if the address was really stored.
    std::uint32_t addr = 0;
    EXPECT_EQ(resolve_host("127.0.0.60", &addr), 0);
    EXPECT_EQ(dotted(addr), "127.0.0.60");
}

// ---------------------------------------------------------------------------
// get_master_address: web1, then web2, and what is printed

enum class file_after { unchanged, rewritten };

struct address_case {
    const char* name;
    int host;                         // the web host's address; both locations name it
    std::string web1, web2;           // in master.ini
    // May hold more replies than are used: the older page case has a good second page ready, to
    // show that it is not asked for.
    std::vector<peer_reply> replies;  // one per connection, in order
    int want;
    // The whole of standard output, so an empty text means that nothing may be printed.
    const char* printed;
    record_text address;               // only master and port count
    std::vector<std::string> fetched;  // paths, in the order requested
    // Kept apart from the result: a page with the same serial rewrites the file although the
    // address returned is still the old one.
    file_after file;
    record_text written;  // master.ini's record when rewritten
};

void PrintTo(const address_case& c, std::ostream* os) { *os << c.name; }

std::string at(int host, const char* path) { return loopback(host) + path; }

const address_case address_cases[] = {
    {"newer_page_updates_the_address",
     72,
     at(72, "/one.htm"),
     at(72, "/two.htm"),
     {whole(page(newer))},
     1,
     updated_text,
     newer_record,
     {"/one.htm"},
     file_after::rewritten,
     newer_record},
    {"same_page_keeps_the_address_of_the_file",
     73,
     at(73, "/one.htm"),
     at(73, "/two.htm"),
     {whole(page(same))},
     1,
     up_to_date_text,
     old_record,
     {"/one.htm"},
     file_after::rewritten,
     same_record},
    {"older_page_is_final_and_web2_not_tried",
     74,
     at(74, "/one.htm"),
     at(74, "/two.htm"),
     {whole(page("<!--s=1 master=127.0.0.60; web1=127.0.0.61/new.htm; web2=; end-->")), whole(page(newer))},
     -1,
     no_master_info_text,
     old_record,
     {"/one.htm"},
     file_after::unchanged,
     {}},
    {"short_page_held_open_then_web2",
     75,
     at(75, "/one.htm"),
     at(75, "/two.htm"),
     {held(http_head + newer.substr(0, 40)), whole(page(newer))},
     1,
     updated_text,
     newer_record,
     {"/one.htm", "/two.htm"},
     file_after::rewritten,
     newer_record},
    {"page_without_web2_item_then_web2",
     76,
     at(76, "/one.htm"),
     at(76, "/two.htm"),
     {whole(page("<!--s=103200009 master=127.0.0.60; web1=127.0.0.61/new.htm; end-->")), whole(page(same))},
     1,
     up_to_date_text,
     old_record,
     {"/one.htm", "/two.htm"},
     file_after::rewritten,
     same_record},
    {"blank_in_web1_page_then_web2",
     215,
     at(215, "/one.htm"),
     at(215, "/two.htm"),
     {whole(page("<!--s=103200009 master=127.0.0.60; web1= ; web2=; end-->")), whole(page(newer))},
     1,
     updated_text,
     newer_record,
     {"/one.htm", "/two.htm"},
     file_after::rewritten,
     newer_record},
    {"host_name_as_master_on_web1_then_web2",
     218,
     at(218, "/one.htm"),
     at(218, "/two.htm"),
     {whole(page("<!--s=103200009 master=master.example.org:30483; web1=127.0.0.61/new.htm; web2=; end-->")),
      whole(page(newer))},
     1,
     updated_text,
     newer_record,
     {"/one.htm", "/two.htm"},
     file_after::rewritten,
     newer_record},
    {"refused_web1_then_failing_web2",
     77,
     at(nobody, "/one.htm"),
     at(77, "/two.htm"),
     {whole(http_head + std::string("<html>no marker here</html>"))},
     -1,
     no_master_info_text,
     old_record,
     {"/two.htm"},
     file_after::unchanged,
     {}},
    {"web1_without_slash_fails_quietly_and_keeps_the_file",
     0,
     loopback(nobody),
     at(nobody, "/two.htm"),
     {},
     -1,
     "",
     old_record,
     {},
     file_after::unchanged,
     {}},
    {"failed_web1_and_empty_web2_keep_the_file",
     0,
     at(nobody, "/one.htm"),
     "",
     {},
     -1,
     "",
     old_record,
     {},
     file_after::unchanged,
     {}},
    {"failed_web1_and_web2_without_slash_keep_the_file",
     0,
     at(nobody, "/one.htm"),
     loopback(nobody),
     {},
     -1,
     "",
     old_record,
     {},
     file_after::unchanged,
     {}},
};

class master_address : public ::testing::TestWithParam<address_case> {
  protected:
    work_dir dir;
};

TEST_P(master_address, follows_web1_then_web2)
{
    const address_case& c = GetParam();
    record_text file_record = old_record;
    // record_text only borrows these pointers; the strings belong to the case table, which
    // outlives the test.
    file_record.web1 = c.web1.c_str();
    file_record.web2 = c.web2.c_str();
    const std::string old_file = ini_text(file_record, hl);
    write_whole_file(master_file_name, old_file);
    std::unique_ptr<tcp_peer> web;
    // The peer must be listening before get_master_address runs, or web1 would be refused and the
    // case would test another path.
    if (c.host)
        web = std::make_unique<tcp_peer>(loopback(c.host).c_str(), info_page_port, c.replies);

    ipv4_address addr;
    // Filled with a pattern so that a field left unset shows up, the 8 padding bytes included.
    std::memset(&addr, 0xAB, sizeof addr);
    // Captures just the one call, so the comparison sees no output but its own.
    testing::internal::CaptureStdout();
    int result = get_master_address(&addr, true);
    std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, c.want);
    EXPECT_EQ(printed, c.printed);
    // Checked for failures too: with -1 the address must still be filled in, from the file's
    // record.
    EXPECT_EQ(addr.family, net_af_inet);
    EXPECT_EQ(dotted(addr.addr), c.address.master);
    EXPECT_EQ(addr.port, net_htons(c.address.port));
    EXPECT_EQ(std::memcmp(addr.zero, "\0\0\0\0\0\0\0\0", 8), 0);
    if (web) {
        web->stop();
        std::vector<std::string> want_requests;
        for (const std::string& path : c.fetched)
            want_requests.push_back(request_for(path.c_str(), c.host));
        std::vector<std::string> requests;
        for (const peer_connection& seen : web->connections())
            requests.push_back(seen.request);
        // Compares number and order at once, so an extra request to web2 fails as surely as a
        // missing one.
        EXPECT_EQ(requests, want_requests);
    }
    switch (c.file) {
    case file_after::unchanged: EXPECT_EQ(read_whole_file(master_file_name), old_file); break;
    // hl is expected again here, so the rewrite must carry the old hl_path over beside the page's
    // values.
    case file_after::rewritten: EXPECT_EQ(read_whole_file(master_file_name), ini_text(c.written, hl)); break;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, master_address, ::testing::ValuesIn(address_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With false as second argument the result is 0, distinct from 1 for a page taken and -1 for a
// failed fetch.
TEST(master_address_without_fetch, comes_from_the_file_with_no_traffic)
{
    work_dir dir;
    // Both locations point at nobody: a fetch would print its failure.
    record_text file_record = {7, "127.0.0.60", 27100, "127.0.0.79/one.htm", "127.0.0.79/two.htm"};
    write_whole_file(master_file_name, ini_text(file_record, hl));
    ipv4_address addr{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_master_address(&addr, false), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(dotted(addr.addr), "127.0.0.60");
    EXPECT_EQ(addr.port, net_htons(27100));
    // Reading the address must not rewrite the file either.
    EXPECT_EQ(read_whole_file(master_file_name), ini_text(file_record, hl));
}

TEST(master_address_without_fetch, comes_from_the_defaults_without_a_file)
{
    work_dir dir;
    ipv4_address addr{};
    EXPECT_EQ(get_master_address(&addr, false), 0);
    EXPECT_EQ(addr.family, net_af_inet);
    EXPECT_EQ(dotted(addr.addr), default_master_text);
    EXPECT_EQ(addr.port, net_htons(30483));
}

// The order of the two calls is the point: the first fails on a web1 without "/", and the second
// must still find the file's address and port, not the defaults.
TEST(master_address_after_a_location_without_path, next_read_still_uses_the_file)
{
    work_dir dir;
    record_text file_record = {7, "127.0.0.60", 27100, "127.0.0.79", ""};
    write_whole_file(master_file_name, ini_text(file_record, hl));
    ipv4_address addr{};
    // -1 speaks of the fetch alone; the next line shows that the address was set all the same.
    EXPECT_EQ(get_master_address(&addr, true), -1);
    EXPECT_EQ(dotted(addr.addr), "127.0.0.60");
    EXPECT_EQ(get_master_address(&addr, false), 0);
    EXPECT_EQ(dotted(addr.addr), "127.0.0.60");
    EXPECT_EQ(addr.port, net_htons(27100));
}

}  // namespace
