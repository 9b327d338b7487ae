// Fuzzes the announcement's reply framing through a master server stand-in on
// loopback (127.0.0.130), so submit_server runs exactly as it does for the
// relay: connect, the 7-byte message, the 2-byte header, the body.
//
// Input: two bytes of external port, one byte that says how many reply bytes
// the first write carries (the rest follow in a second write), then the reply.
// The stand-in closes after writing. Checked: the message is the tag and the
// port whatever their values; a reply sent in one write succeeds exactly when
// it holds its header and the N bytes of body; no reply succeeds without them.
#include "master/announce.h"
#include "master/master_file.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

const char stand_in_ip[] = "127.0.0.130";

std::mutex lock;
std::condition_variable changed;
std::string reply;       // what the stand-in sends on the next connection
size_t first_write = 0;  // of which this many in the first write
bool served = false;     // the stand-in is done with the connection
std::string message;     // what it read of the relay's message
int listener = -1;

void fail(const char* what)
{
    std::fprintf(stderr, "announce fuzz: %s\n", what);
    std::abort();
}

void serve_forever()
{
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        char buf[16];
        std::string got;
        while (got.size() < 7) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        std::string out;
        size_t first;
        {
            std::lock_guard<std::mutex> g(lock);
            out = reply;
            first = first_write;
        }
        if (first > 0)
            send(fd, out.data(), first, MSG_NOSIGNAL);
        if (first < out.size()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            send(fd, out.data() + first, out.size() - first, MSG_NOSIGNAL);
        }
        close(fd);
        std::lock_guard<std::mutex> g(lock);
        message = got;
        served = true;
        changed.notify_all();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/mervyx-announce-fuzz-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        fail("no temporary folder");
    // Every announcement writes its diagnostic line: not wanted by the thousand.
    if (!std::freopen("/dev/null", "w", stdout))
        fail("no /dev/null");
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, stand_in_ip, &sa.sin_addr);
    socklen_t sl = sizeof sa;
    if (bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || listen(listener, 16) < 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &sl) < 0)
        fail("no listener");
    std::FILE* f = std::fopen(master_file_name, "wb");
    std::fprintf(f, "serial=1\r\nmaster=%s\r\nmasterport=%u\r\nweb1=%s/none.htm\r\n", stand_in_ip,
                 static_cast<unsigned>(ntohs(sa.sin_port)), stand_in_ip);
    std::fclose(f);
    first_submit = false;  // the info page is not what is fuzzed here
    std::thread(serve_forever).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3 || size > 3 + 2 + 255 + 8)
        return 0;
    unsigned port = static_cast<unsigned>(data[0]) << 8 | data[1];
    std::string r(reinterpret_cast<const char*>(data + 3), size - 3);
    size_t first = data[2] % (r.size() + 1);
    if (data[2] >= 128)
        first = r.size();  // half the inputs arrive in one write
    {
        std::lock_guard<std::mutex> g(lock);
        reply = r;
        first_write = first;
        served = false;
    }
    int rc = submit_server(port);
    std::string got;
    {
        std::unique_lock<std::mutex> g(lock);
        if (!changed.wait_for(g, std::chrono::seconds(20), [] { return served; }))
            fail("the stand-in saw no connection");
        got = message;
    }
    const char expected[7] = {'v', 'e', 'x', 'r', 'a', static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
    if (got != std::string(expected, 7))
        fail("the message is not the tag and the port");
    if (rc != 0 && rc != -1)
        fail("result");
    bool whole = r.size() >= 2 && r.size() - 2 >= static_cast<unsigned char>(r[1]);
    if (rc == 0 && !whole)
        fail("success without the header and the whole body");
    if (first == r.size() && whole && rc != 0)
        fail("a whole reply in one write failed");
    return 0;
}
