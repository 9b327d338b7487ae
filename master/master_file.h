// master.ini: what we know about the master server, over built-in defaults.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int location_size = 100;  // web1, web2: at most 99 characters and the NUL
constexpr int hl_path_size = 512;

// The master information; serial 0 marks a record that is not valid.
struct master_record {
    std::uint32_t serial;       // revision: larger is newer
    std::uint16_t master_port;  // host order
    std::uint32_t master_addr;  // network order
    char web1[location_size];   // primary info page: host, then a path from "/"
    char web2[location_size];   // secondary info page, same form; may be empty
};

extern master_record master_info;   // rebuilt by every read of master.ini
extern char hl_path[hl_path_size];  // read and written back, not otherwise used
// The key that made the last read refuse a master.ini that was there (serial,
// master, masterport or web1); null when the file was taken or there was none.
extern const char* master_file_refused;
// The host's number for why the last read could not read a regular master.ini, or 0.
extern int master_file_error;

constexpr const char master_file_name[] = "master.ini";
// Written first and renamed over master.ini, so a failed write leaves the old file whole.
constexpr const char master_temp_name[] = "master.ini.tmp";

// Reading stops after this many bytes: a larger master.ini is not ours.
constexpr long master_file_max = 1024 * 1024;

constexpr std::uint32_t default_serial = 103200002;
constexpr std::uint16_t default_master_port = 30483;
constexpr const char default_master_text[] = "127.0.0.1";
constexpr const char default_web1[] = "localhost/master.htm";
constexpr const char default_web2[] = "127.0.0.1/backup/master.htm";

// A web1 or web2 value fits its field with no blank or control character. Page and file
// share this judge, so a value reads back the same and cuts no line.
bool location_fits(std::string_view value);

// A master address is not all ones (a host name reads so). Page and file share this judge.
bool master_address_fits(std::uint32_t addr);

// The defaults, then the file's record when acceptable; hl_path= counts either way.
void read_master_file();
// Writes master_info and hl_path to master.ini, unless the serial is 0.
void write_master_file();
