// The hand-over of window changes to the window's thread, in process: what
// the window's thread takes, and when a caller is to wake it.
#include "common/box_looks.h"
#include "common/failed_call.h"
#include "front_end/window_handover.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int window;  // its address is the window's handle

struct taken {
    int count;
    control_change changes[window_controls.size()];
    bool box_due;
    handed_box box;
};

taken take(bool box_free = true)
{
    taken t{};
    t.count = take_handed_over(t.changes, box_free, &t.box, &t.box_due);
    return t;
}

const control_change* change_of(const taken& t, int id)
{
    for (int i = 0; i < t.count; i++)
        if (t.changes[i].id == id)
            return &t.changes[i];
    return nullptr;
}

// Many changes before the window's thread comes: the first wakes it, the rest
// do not, and it takes the last of each control once, in table order.
TEST(window_handover, the_last_change_of_each_control_is_taken_once_after_one_wake)
{
    clear_handed_over();
    EXPECT_TRUE(hand_over_number(&window, IDC_ACTIVE_CLIENTS, 1));
    for (unsigned n = 2; n <= 1000; n++)
        EXPECT_FALSE(hand_over_number(&window, IDC_ACTIVE_CLIENTS, n));
    EXPECT_FALSE(hand_over_text(&window, IDC_HLDS_RUNNING, "No"));
    EXPECT_FALSE(hand_over_text(&window, IDC_HLDS_RUNNING, "Yes"));
    EXPECT_FALSE(hand_over_enable(&window, IDC_START, false));
    EXPECT_FALSE(hand_over_text(&window, IDC_STATUS, std::string(2 * text_size, 'x').c_str()));
    EXPECT_FALSE(hand_over_text(&window, IDC_NONE, "a label"));

    taken t = take();
    ASSERT_EQ(t.count, 4);
    EXPECT_EQ(t.changes[0].id, IDC_HLDS_RUNNING) << "the table's order";
    const control_change* clients = change_of(t, IDC_ACTIVE_CLIENTS);
    ASSERT_NE(clients, nullptr);
    EXPECT_TRUE(clients->number_due);
    EXPECT_FALSE(clients->text_due);
    EXPECT_EQ(clients->number, 1000u);
    EXPECT_EQ(clients->w, &window);
    EXPECT_STREQ(change_of(t, IDC_HLDS_RUNNING)->text, "Yes");
    EXPECT_TRUE(change_of(t, IDC_START)->enable_due);
    EXPECT_FALSE(change_of(t, IDC_START)->enabled);
    EXPECT_EQ(std::string(change_of(t, IDC_STATUS)->text), std::string(text_size - 1, 'x')) << "cut to its buffer";
    EXPECT_FALSE(t.box_due);

    // Taken: nothing is due, and the next change wakes the thread again; a
    // text after a number replaces it.
    EXPECT_EQ(take().count, 0);
    EXPECT_TRUE(hand_over_number(&window, IDC_ACTIVE_CLIENTS, 3));
    EXPECT_FALSE(hand_over_text(&window, IDC_ACTIVE_CLIENTS, "7"));
    t = take();
    ASSERT_EQ(t.count, 1);
    EXPECT_TRUE(t.changes[0].text_due);
    EXPECT_FALSE(t.changes[0].number_due);
    EXPECT_STREQ(t.changes[0].text, "7");

    // A wake that could not be sent: the next change sends one.
    EXPECT_TRUE(hand_over_enable(&window, IDC_STOP, true));
    hand_over_wake_failed();
    EXPECT_TRUE(hand_over_enable(&window, IDC_STOP, false));
    clear_handed_over();
    EXPECT_EQ(take().count, 0) << "forgotten";
    EXPECT_TRUE(hand_over_enable(&window, IDC_STOP, true)) << "a wake before the dialog reached none";
    take();
}

// A take's box waits while one is on screen; of two that come meanwhile, the
// later is shown next.
TEST(window_handover, one_box_waits_beside_the_one_on_screen)
{
    clear_handed_over();
    EXPECT_TRUE(hand_over_box(&window, "init_external_socket: bind: 13\r\n", error_caption, box_error_icon));
    taken t = take();
    ASSERT_TRUE(t.box_due);
    EXPECT_STREQ(t.box.text, "init_external_socket: bind: 13\r\n");
    EXPECT_STREQ(t.box.caption, error_caption);
    EXPECT_EQ(t.box.look, box_error_icon);
    EXPECT_EQ(t.box.owner, &window);

    EXPECT_TRUE(hand_over_box(&window, "first\r\n", error_caption, box_error_icon));
    EXPECT_FALSE(hand_over_box(&window, "second\r\n", error_caption, box_error_icon));
    EXPECT_FALSE(take(false).box_due) << "shown beside the open one";
    t = take(true);
    ASSERT_TRUE(t.box_due);
    EXPECT_STREQ(t.box.text, "second\r\n");
    EXPECT_FALSE(take(true).box_due);
}

}  // namespace
