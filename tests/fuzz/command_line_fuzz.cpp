// Fuzzes the command line: any argument text, read as start-up reads it.
//
// Checked against plain std::string splitting, which shares no code with the
// reader: the words are the text's blank-separated tokens, each cut at 511
// characters; a port is the token's leading number modulo 65536; and the two
// addresses take the defaults unless two words are there.
#include "app/command_line.h"
#include "common/text.h"
#include "platform/net.h"
#include "relay/addresses.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::vector<std::string> tokens_of(const std::string& text)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (blank(c)) {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// atoi's number modulo 65536, or -1 when it has too many digits to work out here.
long expected_port(const std::string& word)
{
    size_t i = 0;
    while (i < word.size() && blank(word[i]))
        i++;
    bool negative = false;
    if (i < word.size() && (word[i] == '-' || word[i] == '+'))
        negative = word[i++] == '-';
    long long n = 0;
    int digits = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; i++, digits++) {
        if (digits >= 17)
            return -1;
        n = n * 10 + (word[i] - '0');
    }
    if (negative)
        n = -n;
    return static_cast<long>(static_cast<std::uint16_t>(n));
}

void fail(const char* what)
{
    std::fprintf(stderr, "command line fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The argument text is a C string: it ends at its first NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    std::vector<std::string> tokens = tokens_of(text);

    char words[3][text_size];
    std::memset(words, 'X', sizeof words);
    int count = scan_words(text.c_str(), words, 3);
    if (count != static_cast<int>(tokens.size() < 3 ? tokens.size() : 3))
        fail("word count");
    for (int i = 0; i < count; i++) {
        if (std::memchr(words[i], '\0', text_size) == nullptr)
            fail("word not terminated within its buffer");
        if (words[i] != tokens[static_cast<size_t>(i)].substr(0, text_size - 1))
            fail("word differs from the token cut at 511");
        long port = expected_port(words[i]);
        if (port >= 0 && port_of_word(words[i]) != port)
            fail("port of word");
    }

    my_ip = 0x0100007Fu;
    server_addr = ipv4_address{};
    external_addr = ipv4_address{};
    int rc = read_command_line(text.c_str());
    if (rc == -1) {
        if (count != 3 || (net_inet_addr(words[2]) != net_addr_none && net_inet_addr(words[2]) != 0))
            fail("refused without a bad third word");
        return 0;
    }
    if (rc != 0)
        fail("result");
    if (count == 3 && net_inet_addr(words[2]) == 0)
        fail("0.0.0.0 taken as the address");
    if (server_addr.family != net_af_inet || external_addr.family != net_af_inet)
        fail("family");
    if (count < 2) {
        if (net_ntohs(server_addr.port) != default_server_port ||
            net_ntohs(external_addr.port) != default_external_port)
            fail("default ports");
    }
    std::uint32_t addr = count == 3 ? net_inet_addr(words[2]) : my_ip;
    if (server_addr.addr != addr || external_addr.addr != addr)
        fail("address");
    return 0;
}
