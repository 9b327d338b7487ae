// The command line: "<game server port> <external port> [<address>]".
#include "app/command_line.h"

#include "platform/net.h"
#include "relay/addresses.h"
#include "version.h"

#include <cstring>

std::uint32_t my_ip;

const char version_text[] = "mervyx " MERVYX_VERSION_TEXT;

// The console's help, laid out for a terminal of 80 columns.
const char posix_help_text[] = "Usage: mervyx [<game server port> <external port> [<address>]]\n"
                               "       mervyx --version | --help\n"
                               "\n"
                               "Relays the UDP datagrams of remote players, which reach <address>:<external port>,\n"
                               "to the game server at <address>:<game server port>, from one internal port per\n"
                               "player (27100 and up). The defaults are 27016 and 27015; the address is this\n"
                               "host's own, looked up by its name, unless the third word gives it.\n"
                               "\n"
                               "Without a display (Linux) the console reads these commands on standard input:\n"
                               "start, stop, status, exit. SIGHUP writes the status; SIGINT and SIGTERM exit.\n"
                               "\n"
                               "master.ini (the master server and the info page locations) is read from and\n"
                               "written to the current working folder.\n"
                               "\n"
                               "Exit codes: 0 after exit; 1 when this host's address is unknown, or when input\n"
                               "has ended after a failed run; 255 after a bad address.";

// The box's help: Windows has the window and no console or signals, and the
// box wraps a paragraph itself, so only paragraphs end a line.
const char windows_help_text[] =
    "Usage: mervyx.exe [<game server port> <external port> [<address>]]\n"
    "       mervyx.exe --version | --help\n"
    "\n"
    "Relays the UDP datagrams of remote players, which reach <address>:<external port>, to the game server at "
    "<address>:<game server port>, from one internal port per player (27100 and up). The defaults are 27016 and "
    "27015; the address is this host's own, looked up by its name, unless the third word gives it.\n"
    "\n"
    "The window's Start and Stop buttons start and stop the relay; Exit ends the program. Started with its standard "
    "output redirected (mervyx.exe > relay.log), it writes its diagnostic lines there; with its standard error "
    "redirected (2> players.log), a line for each player that takes or frees an internal port.\n"
    "\n"
    "master.ini (the master server and the info page locations) is read from and written to the current working "
    "folder: beside mervyx.exe when it is double-clicked.\n"
    "\n"
    "Exit codes: 0 after Exit; 1 when this host's address is unknown; -1 after a bad address.";

#ifdef _WIN32
const char* const help_text = windows_help_text;
#else
const char* const help_text = posix_help_text;
#endif

const char* argument_text_of(const char* command_line)
{
    // Codes are compared as unsigned: a letter such as 0xDC in an unquoted
    // program path belongs to the name, not to the blanks behind it.
    auto code = [](const char* p) { return static_cast<unsigned char>(*p); };
    const char* p = command_line;
    if (*p == '"') {
        // A quoted name ends at the next quote, which belongs to it: a word
        // glued to that quote is the first argument.
        p++;
        while (*p != '\0' && *p != '"')
            p++;
        if (*p == '"')
            p++;
    } else {
        while (code(p) > 32)
            p++;
    }
    while (code(p) >= 1 && code(p) <= 32)
        p++;
    return p;
}

int scan_words(const char* text, char (*words)[text_size], int max_words)
{
    int count = 0;
    const char* p = text;
    while (count < max_words) {
        while (is_blank(*p))
            p++;
        if (*p == '\0')
            break;
        int len = 0;
        for (; *p != '\0' && !is_blank(*p); p++)
            if (len < text_size - 1)
                words[count][len++] = *p;
        words[count][len] = '\0';
        count++;
    }
    return count;
}

std::uint16_t port_of_word(const char* word)
{
    // atoi's reading. Only the low 16 bits are kept, so the sum may wrap as it likes.
    std::uint32_t n;
    (void)read_decimal(word, decimal_overflow::wrap, &n);
    return static_cast<std::uint16_t>(n);
}

int read_command_line(const char* argument_text)
{
    char words[3][text_size];
    server_addr.addr = my_ip;
    external_addr.addr = my_ip;
    int count = scan_words(argument_text, words, 3);
    if (count >= 2) {
        server_addr.port = net_htons(port_of_word(words[0]));
        external_addr.port = net_htons(port_of_word(words[1]));
        if (count == 3) {
            // 0.0.0.0 would bind every address of the host while the game server
            // answers from one of them: no reply would count as the server's.
            std::uint32_t addr = net_inet_addr(words[2]);
            if (addr == net_addr_none || addr == 0)
                return -1;
            server_addr.addr = addr;
            external_addr.addr = addr;
        }
    } else {
        server_addr.port = net_htons(default_server_port);
        external_addr.port = net_htons(default_external_port);
    }
    server_addr.family = net_af_inet;
    external_addr.family = net_af_inet;
    return 0;
}

bool command_line_gives_address(const char* argument_text)
{
    char words[3][text_size];
    return scan_words(argument_text, words, 3) == 3;
}

const char* command_line_answer(const char* argument_text)
{
    char words[2][text_size];
    if (scan_words(argument_text, words, 2) != 1)
        return nullptr;
    if (std::strcmp(words[0], "--version") == 0)
        return version_text;
    if (std::strcmp(words[0], "--help") == 0)
        return help_text;
    return nullptr;
}
