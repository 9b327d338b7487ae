// master.ini, read over the built-in defaults and written back whole.
//
// The file, CR LF at the end of every line on every host:
//
//   # master.ini - Tarnwick master server info
//   # don't edit it, you'll fsck it up :)
//   (empty line)
//   serial=<signed decimal of the 32 bits>
//   master=<dotted IPv4 address>
//   masterport=<0 to 65535>
//   web1=<host/path>
//   web2=<host/path, or nothing>
//   hl_path=<rest of the line, blanks included>
//
// Keys in any order at a line's start; a value is one word, hl_path's the line's rest.
#include "master/master_file.h"

#include "common/text.h"
#include "platform/file.h"
#include "platform/net.h"

#include <cstdio>
#include <cstring>
#include <string_view>

master_record master_info;
char hl_path[hl_path_size];
const char* master_file_refused;
int master_file_error;

namespace {

constexpr int line_size = 512;  // a longer line is read in pieces of 511 characters

constexpr const char hl_path_key[] = "hl_path=";

void set_defaults()
{
    std::memset(&master_info, 0, sizeof master_info);
    master_info.serial = default_serial;
    master_info.master_port = default_master_port;
    master_info.master_addr = net_inet_addr(default_master_text);
    std::snprintf(master_info.web1, sizeof master_info.web1, "%s", default_web1);
    std::snprintf(master_info.web2, sizeof master_info.web2, "%s", default_web2);
}

void strip_line_end(char* line)
{
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
}

// "key%s": the word behind the key, blanks in front of it skipped. No word, no match.
bool scan_word(std::string_view line, std::string_view key, std::string_view* word)
{
    if (!line.starts_with(key))
        return false;
    std::size_t start = key.size();
    while (start < line.size() && is_blank(line[start]))
        start++;
    std::size_t end = start;
    while (end < line.size() && !is_blank(line[end]))
        end++;
    if (end == start)
        return false;
    *word = line.substr(start, end - start);
    return true;
}

// "key%d": a signed decimal after blanks, its low 32 bits; no digits, no match.
bool scan_number(std::string_view line, std::string_view key, std::uint32_t* value)
{
    std::uint32_t v;
    if (!line.starts_with(key) || !read_decimal(line.substr(key.size()), decimal_overflow::wrap, &v))
        return false;
    *value = v;
    return true;
}

// A location that is not fit to keep (100 characters or more, or a control
// character) is ignored rather than cut, so a cut path is never fetched.
void take_location(std::string_view word, char* field)
{
    if (!location_fits(word))
        return;
    std::memcpy(field, word.data(), word.size());
    field[word.size()] = '\0';
}

void read_line(const char* text, master_record* candidate)
{
    std::string_view line = text;
    std::string_view word;
    std::uint32_t number;
    if (scan_word(line, "master=", &word)) {
        char dotted[line_size];
        std::snprintf(dotted, sizeof dotted, "%.*s", static_cast<int>(word.size()), word.data());
        candidate->master_addr = net_inet_addr(dotted);
    } else if (scan_number(line, "masterport=", &number)) {
        candidate->master_port = static_cast<std::uint16_t>(number);
    } else if (scan_word(line, "web1=", &word)) {
        take_location(word, candidate->web1);
    } else if (scan_word(line, "web2=", &word)) {
        take_location(word, candidate->web2);
    } else if (scan_number(line, "serial=", &number)) {
        candidate->serial = number;
    } else if (line.starts_with(hl_path_key)) {
        std::snprintf(hl_path, sizeof hl_path, "%s", text + std::strlen(hl_path_key));
    }
}

// One piece as fgets reads it, counted down in *left so that a file without line feeds
// stops at master_file_max: false at the end, the bound, or a failure (*error).
bool read_piece(std::FILE* f, char* line, long* left, int* error)
{
    int n = 0;
    while (n < line_size - 1 && *left > 0) {
        int c = std::getc(f);
        if (c == EOF) {
            if (std::ferror(f)) {
                *error = file_read_error();
                return false;
            }
            break;
        }
        --*left;
        line[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[n] = '\0';
    return n > 0;
}

// The first key whose value makes the record unacceptable, or null when it is acceptable.
const char* refused_key(const master_record& r)
{
    if (r.serial == 0)
        return "serial";
    if (r.master_addr == 0 || !master_address_fits(r.master_addr))
        return "master";
    if (r.master_port == 0)
        return "masterport";
    if (r.web1[0] == '\0')
        return "web1";
    return nullptr;
}

bool write_lines(std::FILE* f, const void*)
{
    char dotted[32];
    net_inet_ntoa(master_info.master_addr, dotted, sizeof dotted);
    return std::fprintf(f, "# master.ini - Tarnwick master server info\r\n") >= 0 &&
           std::fprintf(f, "# don't edit it, you'll fsck it up :)\r\n\r\n") >= 0 &&
           std::fprintf(f, "serial=%d\r\n", static_cast<std::int32_t>(master_info.serial)) >= 0 &&
           std::fprintf(f, "master=%s\r\n", dotted) >= 0 &&
           std::fprintf(f, "masterport=%u\r\n", static_cast<unsigned>(master_info.master_port)) >= 0 &&
           std::fprintf(f, "web1=%s\r\n", master_info.web1) >= 0 &&
           std::fprintf(f, "web2=%s\r\n", master_info.web2) >= 0 && std::fprintf(f, "hl_path=%s\r\n", hl_path) >= 0;
}

}  // namespace

bool location_fits(std::string_view value)
{
    if (value.size() >= location_size)
        return false;
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 127)
            return false;
    }
    return true;
}

bool master_address_fits(std::uint32_t addr) { return addr != net_addr_none; }

void read_master_file()
{
    std::FILE* f = file_open_regular(master_file_name, &master_file_error);
    set_defaults();
    master_file_refused = nullptr;
    if (!f)
        return;
    master_record candidate{};
    char line[line_size];
    long left = master_file_max;
    while (read_piece(f, line, &left, &master_file_error)) {
        strip_line_end(line);
        read_line(line, &candidate);
    }
    // File values are never merged with the defaults: the record is taken
    // whole or not at all, and never from a file that could not be read to its end.
    if (master_file_error == 0) {
        master_file_refused = refused_key(candidate);
        if (master_file_refused == nullptr)
            master_info = candidate;
    }
    std::fclose(f);
}

void write_master_file()
{
    if (master_info.serial == 0)
        return;
    // Binary mode with explicit CR LF: the same bytes on every host.
    (void)file_write_whole(master_file_name, master_temp_name, master_file_name, file_default_mode, write_lines,
                           nullptr);
}
