// A Stop that comes while a run still sets up is that run's: the press that
// started the run cleared the flag, the set-up does not, so the run ends at the
// end of its first pass. In process with a front-end that gives the Stop from
// inside the set-up, and against the program with a one-line standard input.
#include "app/dialog.h"
#include "common/resource.h"
#include "platform/net.h"
#include "relay/loop.h"
#include "relay/run_life.h"
#include "tests/support/engine.h"
#include "tests/support/process.h"
#include "tests/support/relay_case.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/window_side.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

namespace {

// Longer than a pass's longest wait (3 s), so a run that sees the Stop ends within it.
constexpr int run_end_bound = 8000;

// The front-end records, and gives Stop when a run sets its status line
// (set-up step 3) if asked to.
std::atomic<bool> stop_in_set_up{false};

void stop_at_the_status_line(int id, const char*)
{
    if (id == IDC_STATUS && stop_in_set_up.exchange(false))
        press(IDC_STOP);
}

class stop_in_set_up_test : public ::testing::Test {
  protected:
    void SetUp() override { use_gated_front_end(stop_at_the_status_line); }
    void TearDown() override
    {
        open_run_end_gate();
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
    arm_run_end_gate();
    press(IDC_STOP);
    ASSERT_TRUE(run_end_gate_reached(5000));
    ASSERT_EQ(relay_thread_active.load(), 1) << "the ended run's thread is still there";
    press(IDC_START);  // pending: the relay thread starts the next run
    press(IDC_STOP);
    open_run_end_gate();
    ASSERT_TRUE(wait_for([] { return count_shown(IDC_START, "disabled") == 2 || times_shown(0) > 0; }, run_end_bound));
    EXPECT_TRUE(run_ended(run_end_bound)) << "the Stop after the pending Start was lost";
    EXPECT_EQ(count_shown(IDC_START, "disabled"), 2) << "the pending Start began no run";
    EXPECT_EQ(times_shown(0), 0) << "error box: " << last_shown(0);
}

// The program with "stop" as its whole standard input: the run ends, then the
// end of input ends the program, with 0 after a Stop.
using stop_in_set_up_e2e = relay_case;

TEST_F(stop_in_set_up_e2e, a_one_line_stop_input_ends_the_program_with_0)
{
    start_relay_at("127.0.1.32", {.stand_in = false, .until = nullptr});
    send_command(&relay, "stop");
    close(relay.in_fd);
    relay.in_fd = -1;
    int code = wait_exit(&relay, run_end_bound);
    pump(&relay, 0);
    EXPECT_EQ(code, 0) << relay.err;
}

}  // namespace
