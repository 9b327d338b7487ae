// Fuzzes the info page parse with any received text (at most the 4095 bytes
// the page buffer holds).
//
// Checked against std::string searching, which shares no code with the parse:
// the items are found after the marker, a location is the text up to its ";",
// a web2 of blanks only is empty, a location that does not fit, or holds a
// blank or a control character, is refused, and so is a master address that
// reads as all ones. Whatever is taken fits its field
// and can never break a line of master.ini or a request header; and a page
// that the fetch would accept is written to master.ini, in a temporary folder
// of its own, and must read back to the same record.
#include "master/info_page.h"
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
    std::fprintf(stderr, "info page fuzz: %s\n", what);
    std::abort();
}

bool has_blank_or_control(const std::string& s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 32 || c == 127)
            return true;
    return false;
}

// The location behind key, or false when the page has none fit to take.
bool expected_location(const std::string& text, size_t marker, const char* key, bool may_be_empty, std::string* out)
{
    size_t at = text.find(key, marker);
    if (at == std::string::npos)
        return false;
    size_t value = at + std::strlen(key);
    size_t end = text.find(';', value);
    if (end == std::string::npos || end - value > 99)
        return false;
    *out = text.substr(value, end - value);
    if (may_be_empty && out->find_first_not_of(' ') == std::string::npos)
        out->clear();
    return !has_blank_or_control(*out);
}

bool same_record(const master_record& a, const master_record& b)
{
    return a.serial == b.serial && a.master_port == b.master_port && a.master_addr == b.master_addr &&
           std::strcmp(a.web1, b.web1) == 0 && std::strcmp(a.web2, b.web2) == 0;
}

// What the fetch does with a page it takes: master.ini is rewritten from it,
// and the next announcement reads that file.
void check_written_page(const master_record& page)
{
    if (page.serial == 0 || page.master_addr == 0 || page.master_port == 0 || page.web1[0] == '\0')
        return;
    std::remove(master_file_name);
    hl_path[0] = '\0';
    master_info = page;
    write_master_file();
    std::memset(&master_info, 0, sizeof master_info);
    read_master_file();
    if (!same_record(page, master_info))
        fail("an accepted page reads back from master.ini to another record");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/mervyx-info-page-fuzz-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        fail("no temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > page_size - 1)
        size = page_size - 1;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the page buffer is read as a C string

    master_record page;
    std::memset(&page, 0xA5, sizeof page);
    int rc = parse_master_page(text.c_str(), &page);

    size_t marker = text.find("<!--s=");
    std::string web1, web2;
    bool readable = marker != std::string::npos && text.find("master=", marker) != std::string::npos &&
                    text.find(';', text.find("master=", marker)) != std::string::npos &&
                    expected_location(text, marker, "web1=", false, &web1) &&
                    expected_location(text, marker, "web2=", true, &web2);
    // The port: from the ":" before the master item's ";", else the default.
    size_t m = readable ? text.find("master=", marker) + 7 : 0;
    size_t semi = text.find(';', m);
    size_t colon = text.find(':', m);
    std::string addr_text =
        readable ? text.substr(m, (colon != std::string::npos && colon < semi ? colon : semi) - m) : "";
    // An address that reads as all ones (a name, the broadcast address) is as good as missing.
    readable = readable && net_inet_addr(addr_text.c_str()) != net_addr_none;
    if (rc != (readable ? 0 : -1))
        fail("result differs from what the page holds");
    if (rc < 0)
        return 0;
    if (std::memchr(page.web1, '\0', sizeof page.web1) == nullptr ||
        std::memchr(page.web2, '\0', sizeof page.web2) == nullptr)
        fail("location not terminated within its field");
    if (web1 != page.web1 || web2 != page.web2)
        fail("location differs");
    if ((colon == std::string::npos || colon > semi) && page.master_port != default_master_port)
        fail("port without a colon");
    if (page.master_addr != net_inet_addr(addr_text.c_str()))
        fail("address");
    check_written_page(page);
    return 0;
}
