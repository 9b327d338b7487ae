// Fuzzes master.ini: any file content, read as the relay reads it, in a
// temporary folder of its own; and the writer's round trip.
//
// The first byte picks the mode. Even: the rest is the file; after the read the
// record is the defaults or an acceptable one, every text fits its field, and
// what the writer then writes reads back to the same record and hl_path. Odd:
// the rest makes a record directly (locations fit to keep: no blank and no
// control character), which must read back as written.
#include "master/master_file.h"
#include "platform/net.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "master file fuzz: %s\n", what);
    std::abort();
}

bool same_record(const master_record& a, const master_record& b)
{
    return a.serial == b.serial && a.master_port == b.master_port && a.master_addr == b.master_addr &&
           std::strcmp(a.web1, b.web1) == 0 && std::strcmp(a.web2, b.web2) == 0;
}

bool is_defaults(const master_record& r)
{
    return r.serial == default_serial && r.master_port == default_master_port &&
           r.master_addr == net_inet_addr(default_master_text) && std::strcmp(r.web1, default_web1) == 0 &&
           std::strcmp(r.web2, default_web2) == 0;
}

void check_fields()
{
    if (!std::memchr(master_info.web1, '\0', location_size) || !std::memchr(master_info.web2, '\0', location_size) ||
        !std::memchr(hl_path, '\0', hl_path_size))
        fail("a text runs past its field");
}

void check_round_trip()
{
    master_record before = master_info;
    std::string path_before = hl_path;
    write_master_file();
    read_master_file();
    if (!same_record(before, master_info))
        fail("what was written reads back to another record");
    if (path_before != hl_path)
        fail("hl_path does not read back");
}

// Takes up to max characters of data that are neither blanks nor control
// characters (for hl_path: not CR, LF and NUL) into a text.
std::string take_text(const std::uint8_t** p, const std::uint8_t* end, size_t max, bool path)
{
    std::string s;
    size_t len = *p < end ? **p % (max + 1) : 0;
    if (*p < end)
        (*p)++;
    while (s.size() < len && *p < end) {
        char c = static_cast<char>(*(*p)++);
        bool unfit = static_cast<unsigned char>(c) <= ' ' || c == 127;
        if (c == '\0' || (path ? (c == '\r' || c == '\n') : unfit))
            continue;
        s += c;
    }
    return s;
}

std::uint32_t take_u32(const std::uint8_t** p, const std::uint8_t* end)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4 && *p < end; i++)
        v = (v << 8) | *(*p)++;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/mervyx-master-fuzz-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        fail("no temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t* p = data + 1;
    const std::uint8_t* end = data + size;
    std::remove(master_file_name);
    hl_path[0] = '\0';
    if ((data[0] & 1) == 0) {
        std::FILE* f = std::fopen(master_file_name, "wb");
        if (!f)
            fail("cannot write the file");
        std::fwrite(p, 1, static_cast<size_t>(end - p), f);
        std::fclose(f);
        read_master_file();
        check_fields();
        bool acceptable = master_info.serial != 0 && master_info.master_addr != 0 &&
                          master_info.master_addr != net_addr_none && master_info.master_port != 0 &&
                          master_info.web1[0] != '\0';
        if (!acceptable && !is_defaults(master_info))
            fail("a record neither acceptable nor the defaults");
        check_round_trip();
        return 0;
    }
    master_record r{};
    r.serial = take_u32(&p, end) | 1;
    // An address the relay can hold: neither 0 nor all ones, which no read takes.
    r.master_addr = take_u32(&p, end) | 1;
    if (r.master_addr == net_addr_none)
        r.master_addr = 1;
    r.master_port = static_cast<std::uint16_t>(take_u32(&p, end) | 1);
    std::string web1 = take_text(&p, end, location_size - 1, false);
    std::string web2 = take_text(&p, end, location_size - 1, false);
    // A line holds 511 characters, "hl_path=" among them.
    std::string path = take_text(&p, end, 511 - 8, true);
    if (web1.empty())
        web1 = "h/p";
    std::snprintf(r.web1, sizeof r.web1, "%s", web1.c_str());
    std::snprintf(r.web2, sizeof r.web2, "%s", web2.c_str());
    std::snprintf(hl_path, sizeof hl_path, "%s", path.c_str());
    master_info = r;
    check_round_trip();
    return 0;
}
