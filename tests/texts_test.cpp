// The program's own texts, pinned: the other tests name them by their
// constants, so this table is where their bytes are written out, as the
// documents give them. Where the README or the man page quotes a text, the
// quote must hold the same bytes (its line end left out).
#include "app/startup.h"
#include "common/controls.h"
#include "common/failed_call.h"
#include "common/line_prefixes.h"
#include "front_end/console/terminal.h"
#include "master/announce.h"
#include "master/info_page.h"
#include "master/master_file.h"
#include "relay/entries.h"
#include "relay/error_contexts.h"
#include "relay/forward.h"
#include "relay/players.h"
#include "relay/watch.h"
#include "tests/peers/work_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

constexpr const char readme[] = MERVYX_SOURCE_DIR "/README.md";
constexpr const char man_page[] = MERVYX_SOURCE_DIR "/packaging/mervyx.1";

struct pinned_text {
    const char* name;
    std::string_view constant;  // the program's
    std::string_view bytes;     // the documents', byte for byte
    const char* quoted_in;      // the document that quotes it; null where none in the repository does
};

void PrintTo(const pinned_text& t, std::ostream* os) { *os << t.name; }

const pinned_text pinned_texts[] = {
    // Diagnostic lines on standard output, with their own line ends.
    {"not_from_server_text", not_from_server_text,
     "handle_internal_to_external: received packet not from server (dropping it)\r\n", readme},
    {"no_entries_left_text", no_entries_left_text, "handle_external_to_internal: no internal entries left", readme},
    {"submitting_text", submitting_text, "Submitting server.\n\r", readme},
    {"updated_text", updated_text, "Updated master server with new information.\r\n", readme},
    {"up_to_date_text", up_to_date_text, "Master server info is up to date.\r\n", readme},
    {"no_master_info_text", no_master_info_text, "Could not retrieve master server information, using defaults.\r\n",
     readme},
    // The boxes and the window.
    {"bad_address_text", bad_address_text, "Bad IP. Use #.#.#.# format.", man_page},
    {"unknown_address_text", unknown_address_text, "This host's address is unknown: give it as the third word.",
     man_page},
    {"bad_address_caption", bad_address_caption, "mervyx", readme},
    {"error_caption", error_caption, "Error", readme},
    {"window_title", window_title, "Varnholt Server Utility 03-21-01", nullptr},
    {"window_font", window_font, "MS Sans Serif", nullptr},
    {"socket_context", socket_context.text, "init_external_socket: socket:", readme},
    {"bind_context", bind_context.text, "init_external_socket: bind", readme},
    {"select_context", select_context.text, "main_loop: select", readme},
    // The console's lines.
    {"commands_text", commands_text, "Commands: start, stop, status, exit", man_page},
    {"player_taken_prefix", player_taken_prefix, "Player: ", readme},
    {"player_back_prefix", player_back_prefix, "Player back: ", readme},
    {"player_kept_prefix", player_kept_prefix, "Player kept: ", readme},
    {"listed_prefix", listed_prefix, "Listed: ", readme},
    {"cause_prefix", cause_prefix, "Cause: ", readme},
    // Why an announcement failed, after the master server's address.
    {"refused_text", refused_text, "refused", readme},
    {"no_answer_text", no_answer_text, "no answer within 5 s", readme},
    {"cut_short_text", cut_short_text, "reply cut short", readme},
    {"no_socket_text", no_socket_text, "no socket for the exchange", readme},
    {"connect_failed_text", connect_failed_text, "connect failed", readme},
    {"send_failed_text", send_failed_text, "send failed", readme},
    {"receive_failed_text", receive_failed_text, "receive failed", readme},
    // master.ini and its built-in defaults.
    {"master_file_name", master_file_name, "master.ini", readme},
    {"master_temp_name", master_temp_name, "master.ini.tmp", readme},
    {"default_master_text", default_master_text, "127.0.0.1", readme},
    {"default_web1", default_web1, "localhost/master.htm", readme},
    {"default_web2", default_web2, "127.0.0.1/backup/master.htm", readme},
    // The environment of a unit.
    {"metrics_file_variable", metrics_file_variable, "MERVYX_METRICS_FILE", readme},
    {"instance_variable", instance_variable, "MERVYX_INSTANCE", man_page},
    // The game-server query: FF FF FF FF, "details", 00.
    {"server_query",
     {server_query.data(), server_query.size()},
     {"\xFF\xFF\xFF\xFF"
      "details\0",
      12},
     nullptr},
};

class program_text : public ::testing::TestWithParam<pinned_text> {};

TEST_P(program_text, holds_the_documents_bytes)
{
    const pinned_text& t = GetParam();
    EXPECT_EQ(t.constant, t.bytes);
    if (!t.quoted_in)
        return;
    std::string_view quote = t.bytes.substr(0, t.bytes.find_last_not_of("\r\n") + 1);
    std::optional<std::string> document = read_whole_file(t.quoted_in);
    ASSERT_TRUE(document) << t.quoted_in;
    EXPECT_NE(document->find(quote), std::string::npos) << t.quoted_in << " does not quote it";
}

INSTANTIATE_TEST_SUITE_P(texts, program_text, ::testing::ValuesIn(pinned_texts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
