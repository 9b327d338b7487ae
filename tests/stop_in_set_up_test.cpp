// A Stop that comes while a run still sets up is that run's: the press that
// started the run cleared the flag, the set-up does not, so the run ends at the
// end of its first pass. In process with a front-end that gives the Stop from
// inside the set-up, and against the program with a one-line standard input.
#include "app/dialog.h"
#include "platform/net.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "relay/loop.h"
#include "relay/run.h"
#include "tests/support/engine.h"
#include "tests/support/process.h"
#include "tests/support/recording_front_end.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using std::chrono::milliseconds;

// Longer than a pass's longest wait (3 s), so a run that sees the Stop ends within it.
constexpr int run_end_bound = 8000;

template <typename Pred> bool wait_for(Pred pred, int ms)
{
    auto end = std::chrono::steady_clock::now() + milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

int count_shown(int id, const std::string& text)
{
    int n = 0;
    for (const shown& s : recorded())
        n += s.id == id && s.text == text;
    return n;
}

void press(int id) { dialog_proc(main_window, wm_command, static_cast<std::uintptr_t>(id), 0); }

// The front-end: it records, gives Stop when a run sets its status line (set-up
// step 3) if asked to, and can hold the ending run at its last field ("N/A"
// beside "HLDS running?") until the test opens it.
const window_backend* recording_backend;
window_backend stopping_backend;
std::atomic<bool> stop_in_set_up{false};

struct gate {
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;
    bool reached = false;
    bool open = false;
} end_gate;

void stopping_set_text(window_handle w, int id, const char* text)
{
    recording_backend->set_text(w, id, text);
    if (id == IDC_STATUS && stop_in_set_up.exchange(false))
        press(IDC_STOP);
    if (id != IDC_HLDS_RUNNING || std::strcmp(text, "N/A") != 0)
        return;
    std::unique_lock<std::mutex> hold(end_gate.lock);
    if (!end_gate.armed)
        return;
    end_gate.armed = false;
    end_gate.reached = true;
    end_gate.changed.notify_all();
    end_gate.changed.wait_for(hold, std::chrono::seconds(10), [] { return end_gate.open; });
}

class stop_in_set_up_test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        use_recording_front_end();
        recording_backend = window_front_end;
        stopping_backend = *recording_backend;
        stopping_backend.set_text = stopping_set_text;
        window_front_end = &stopping_backend;
    }
    void open_window(const std::string& ip)
    {
        net_startup();
        server_addr = test_address(ip, 27016);
        external_addr = test_address(ip, 27015);
        std::snprintf(internal_ip_text, sizeof internal_ip_text, "%s", ip.c_str());
        std::snprintf(external_ip_text, sizeof external_ip_text, "%s", ip.c_str());
        dialog_proc(main_window, wm_initdialog, 0, 0);
    }
    bool run_ended(int ms)
    {
        return wait_for([] { return relay_thread_active.load() == 0; }, ms);
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> hold(end_gate.lock);
            end_gate.open = true;
            end_gate.changed.notify_all();
        }
        if (relay_thread_active.load() != 0)
            press(IDC_STOP);
        EXPECT_TRUE(run_ended(run_end_bound));
    }
};

TEST_F(stop_in_set_up_test, stop_during_the_first_runs_set_up_ends_it_after_its_first_pass)
{
    stop_in_set_up = true;
    open_window("127.0.1.30");
    ASSERT_TRUE(run_ended(run_end_bound)) << "the Stop given during the set-up was lost";
    // The run set up in full and then shut down.
    EXPECT_EQ(count_shown(IDC_START, "disabled"), 1);
    EXPECT_EQ(last_shown(IDC_START), "enabled");
    EXPECT_EQ(last_shown(IDC_STOP), "disabled");
    EXPECT_EQ(last_shown(IDC_HLDS_RUNNING), "N/A");
    EXPECT_EQ(times_shown(0), 0) << "error box: " << last_shown(0);
}

// Start pressed while the ended run still finishes its shut-down is the next
// run's press: a Stop after it belongs to that next run, however early.
TEST_F(stop_in_set_up_test, stop_after_a_pending_start_ends_the_run_that_start_begins)
{
    open_window("127.0.1.31");
    ASSERT_TRUE(wait_for([] { return last_shown(IDC_STOP) == "enabled"; }, run_end_bound));
    {
        std::lock_guard<std::mutex> hold(end_gate.lock);
        end_gate.armed = true;
    }
    press(IDC_STOP);
    {
        std::unique_lock<std::mutex> hold(end_gate.lock);
        ASSERT_TRUE(end_gate.changed.wait_for(hold, std::chrono::seconds(5), [] { return end_gate.reached; }));
    }
    ASSERT_EQ(relay_thread_active.load(), 1) << "the ended run's thread is still there";
    press(IDC_START);  // pending: the relay thread starts the next run
    press(IDC_STOP);
    {
        std::lock_guard<std::mutex> hold(end_gate.lock);
        end_gate.open = true;
        end_gate.changed.notify_all();
    }
    ASSERT_TRUE(wait_for([] { return count_shown(IDC_START, "disabled") == 2 || times_shown(0) > 0; }, run_end_bound));
    EXPECT_TRUE(run_ended(run_end_bound)) << "the Stop after the pending Start was lost";
    EXPECT_EQ(count_shown(IDC_START, "disabled"), 2) << "the pending Start began no run";
    EXPECT_EQ(times_shown(0), 0) << "error box: " << last_shown(0);
}

// The program with "stop" as its whole standard input: the run ends, then the
// end of input ends the program, with 0 after a Stop.
TEST(stop_in_set_up_e2e, a_one_line_stop_input_ends_the_program_with_0)
{
    relay_process relay;
    start_relay(&relay, {"27016", "27015", "127.0.1.32"}, make_test_dir("stop_in_set_up"));
    send_command(&relay, "stop");
    close(relay.in_fd);
    relay.in_fd = -1;
    int code = wait_exit(&relay, run_end_bound);
    pump(&relay, 0);
    EXPECT_EQ(code, 0) << relay.err;
    stop_relay(&relay);
}

}  // namespace
