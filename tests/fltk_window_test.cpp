// The FLTK operator window in this process, on an Xvfb of its own: every widget
// against the control table, the window operations from a second thread, the
// keys and the close box, and the message boxes.
#include "app/command_line.h"
#include "app/startup.h"
#include "common/box_looks.h"
#include "common/controls.h"
#include "common/dialog_messages.h"
#include "front_end/fltk/dialog_units.h"
#include "front_end/fltk/fltk.h"
#include "common/failed_call.h"
#include "platform/window.h"
#include "tests/support/desktop.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>  // after gtest: X11 defines None
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace {

// Each case's display of its own.
x_display display;
bool display_open;

// ---------------------------------------------------------------------------
// A dialog procedure of the test's own: it sets "N/A" on initialisation as the
// real one does, records the commands, and runs the test's driver on a thread.

std::function<void(window_handle)> driver;
std::thread driver_thread;
window_handle dialog;
bool shown_at_initialisation;
std::mutex commands_lock;
std::vector<int> commands;

int test_proc(window_handle w, unsigned msg, std::uintptr_t wparam, std::intptr_t)
{
    if (msg == wm_initdialog) {
        dialog = w;
        shown_at_initialisation = static_cast<Fl_Window*>(w)->shown();
        window_set_text(w, IDC_SERVER_PUBLIC, "N/A");
        driver_thread = std::thread(driver, w);
        return 1;
    }
    if (msg == wm_command) {
        std::lock_guard<std::mutex> hold(commands_lock);
        commands.push_back(static_cast<int>(wparam & 0xFFFF));
        return 1;
    }
    return 0;
}

// Runs the dialog with body as its driver; the driver ends it with result.
int run_with_driver(std::function<void(window_handle)> body, int result)
{
    commands.clear();
    driver = [body, result](window_handle w) {
        body(w);
        window_end_dialog(w, result);
    };
    int got = window_run_dialog(test_proc);
    driver_thread.join();
    return got;
}

std::vector<int> commands_seen()
{
    std::lock_guard<std::mutex> hold(commands_lock);
    return commands;
}

// Runs fn on the window thread and waits until it has run: how the driver
// reads widgets and sends events, which only the window thread may do.
void on_window_thread(std::function<void()> fn)
{
    struct job {
        std::function<void()> fn;
        std::mutex lock;
        std::condition_variable done_signal;
        bool done = false;
    } j;
    j.fn = std::move(fn);
    auto run = [](void* data) {
        auto* jp = static_cast<job*>(data);
        jp->fn();
        std::lock_guard<std::mutex> hold(jp->lock);
        jp->done = true;
        jp->done_signal.notify_one();
    };
    ASSERT_EQ(Fl::awake(run, &j), 0);
    std::unique_lock<std::mutex> hold(j.lock);
    ASSERT_TRUE(j.done_signal.wait_for(hold, std::chrono::seconds(5), [&] { return j.done; }));
}

Fl_Window* window_of(window_handle w) { return static_cast<Fl_Window*>(w); }

// The widget of the control at table position i.
Fl_Widget* widget_at(window_handle w, size_t i) { return window_of(w)->child(static_cast<int>(i)); }

Fl_Widget* widget_of(window_handle w, int id)
{
    for (size_t i = 0; i < window_controls.size(); i++)
        if (window_controls[i].id == id)
            return widget_at(w, i);
    return nullptr;
}

std::string label_of(Fl_Widget* widget) { return widget->label() != nullptr ? widget->label() : ""; }

// Dialog units to pixels as the Windows dialog manager rounds them, with the
// base units of MS Sans Serif 8 at 96 dpi: 6 x 13 pixels.
int px_x(int du) { return (du * 6 + 2) / 4; }
int px_y(int du) { return (du * 13 + 4) / 8; }

// One key press as the window's event handling sees it.
void press_key(Fl_Window* win, int key)
{
    static char text[2];
    text[0] = key == FL_Enter ? '\r' : key == FL_Tab ? '\t' : key == FL_Escape ? '\033' : ' ';
    Fl::e_keysym = key;
    Fl::e_original_keysym = key;
    Fl::e_state = 0;
    Fl::e_text = text;
    Fl::e_length = 1;
    Fl::handle(FL_KEYBOARD, win);
}

// A click in the middle of a widget.
void click(Fl_Window* win, Fl_Widget* widget)
{
    Fl::e_x = widget->x() + widget->w() / 2;
    Fl::e_y = widget->y() + widget->h() / 2;
    Fl::e_x_root = win->x() + Fl::e_x;
    Fl::e_y_root = win->y() + Fl::e_y;
    Fl::e_state = FL_BUTTON1;
    Fl::e_keysym = FL_Button + 1;
    Fl::e_clicks = 0;
    Fl::e_is_click = 1;
    Fl::handle(FL_PUSH, win);
    Fl::e_state = 0;
    Fl::handle(FL_RELEASE, win);
}

// The top-level window with this caption, or null.
Fl_Window* window_titled(const std::string& caption)
{
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w))
        if (w->label() != nullptr && caption == w->label())
            return w;
    return nullptr;
}

// Waits up to 2 s, from a thread other than the window's, for the box with
// this caption to be shown: the box, or null.
Fl_Window* wait_for_box(const std::string& caption)
{
    Fl_Window* box = nullptr;
    for (int i = 0; i < 100 && box == nullptr; i++) {
        on_window_thread([&] { box = window_titled(caption); });
        if (box == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return box;
}

struct fltk_window : ::testing::Test {
    static void SetUpTestSuite()
    {
        if (!have_program("Xvfb") || !start_x_display(&display))
            return;
        setenv("DISPLAY", display.name.c_str(), 1);
        display_open = fltk_open_display() == 0;
        if (display_open)
            window_front_end = &fltk_front_end;
    }
    static void TearDownTestSuite()
    {
        if (display_open)
            fl_close_display();
        display_open = false;
        stop_x_display(&display);
    }
    void SetUp() override
    {
        if (display.pid <= 0)
            GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(display_open) << "Xvfb on " << display.name << " did not open";
    }
};

// ---------------------------------------------------------------------------

TEST_F(fltk_window, every_control_stands_as_the_table_says)
{
    int result = run_with_driver(
        [](window_handle w) {
            on_window_thread([w] {
                Fl_Window* win = window_of(w);
                EXPECT_EQ(label_of(win), window_title);
                EXPECT_EQ(win->w(), 341);
                EXPECT_EQ(win->h(), 206);
                // Centred on the 800 x 600 screen.
                EXPECT_EQ(win->x(), (800 - 341) / 2);
                EXPECT_EQ(win->y(), (600 - 206) / 2);
                ASSERT_EQ(win->children(), static_cast<int>(window_controls.size()));
                for (size_t i = 0; i < window_controls.size(); i++) {
                    const control& c = window_controls[i];
                    Fl_Widget* widget = widget_at(w, i);
                    SCOPED_TRACE(std::string(c.text));
                    EXPECT_EQ(widget->x(), px_x(c.x));
                    EXPECT_EQ(widget->y(), px_y(c.y));
                    EXPECT_EQ(widget->w(), px_x(c.w));
                    EXPECT_EQ(widget->h(), px_y(c.h));
                    EXPECT_TRUE(widget->visible());
                    EXPECT_EQ(widget->visible_focus() != 0, c.tab_stop);
                    bool is_button = dynamic_cast<Fl_Button*>(widget) != nullptr;
                    EXPECT_EQ(is_button,
                              c.kind == control_kind::push_button || c.kind == control_kind::default_push_button);
                    if (c.kind == control_kind::group_box) {
                        EXPECT_EQ(widget->box(), FL_ENGRAVED_FRAME);
                    } else if (c.kind == control_kind::static_text) {
                        EXPECT_EQ(widget->box(), c.sunken ? FL_THIN_DOWN_BOX : FL_FLAT_BOX);
                        Fl_Align horizontal = widget->align() & (FL_ALIGN_LEFT | FL_ALIGN_RIGHT);
                        EXPECT_EQ(horizontal, c.align == text_align::left    ? FL_ALIGN_LEFT
                                              : c.align == text_align::right ? FL_ALIGN_RIGHT
                                                                             : FL_ALIGN_CENTER);
                        EXPECT_TRUE(widget->align() & FL_ALIGN_INSIDE);
                    }
                    // The one text the window changes on initialisation.
                    EXPECT_EQ(label_of(widget), c.id == IDC_SERVER_PUBLIC ? "N/A" : std::string(c.text));
                }
                // A few positions worked out by hand: Exit, the status line, the group box.
                Fl_Widget* exit = widget_of(w, IDC_EXIT);
                EXPECT_EQ(exit->x(), 233);
                EXPECT_EQ(exit->y(), 163);
                EXPECT_EQ(exit->w(), 90);
                EXPECT_EQ(exit->h(), 23);
                Fl_Widget* status = widget_of(w, IDC_STATUS);
                EXPECT_EQ(status->x(), 15);
                EXPECT_EQ(status->y(), 132);
                EXPECT_EQ(status->w(), 308);
                EXPECT_EQ(status->h(), 16);
                EXPECT_EQ(widget_at(w, 14)->h(), 81);
            });
        },
        0);
    EXPECT_EQ(result, 0);
    // The window was initialised before it was first shown, so "N/A" is in its first frame.
    EXPECT_FALSE(shown_at_initialisation);
}

TEST_F(fltk_window, window_operations_from_another_thread_reach_the_widgets)
{
    struct text_case {
        int id;
        const char* text;
    };
    const text_case texts[] = {
        {IDC_INTERNAL_ADDRESS, "127.0.0.80:27016"},
        {IDC_EXTERNAL_ADDRESS, "127.0.0.80:27015"},
        {IDC_HLDS_RUNNING, "Yes"},
        {IDC_SERVER_PUBLIC, "No"},
        {IDC_STATUS, "Run hl.exe or hlds.exe with \"-port 27016\"."},
        {IDC_STATUS, ""},
    };
    const unsigned numbers[] = {0, 7, 64, 4294967295u};
    int result = run_with_driver(
        [&](window_handle w) {
            for (const text_case& t : texts) {
                window_set_text(w, t.id, t.text);
                on_window_thread([&] { EXPECT_EQ(label_of(widget_of(w, t.id)), t.text); });
            }
            for (unsigned n : numbers) {
                window_set_number(w, IDC_ACTIVE_CLIENTS, n);
                on_window_thread([&] { EXPECT_EQ(label_of(widget_of(w, IDC_ACTIVE_CLIENTS)), std::to_string(n)); });
            }
            for (bool on : {false, true, false}) {
                window_enable(w, IDC_START, on);
                window_enable(w, IDC_STOP, !on);
                on_window_thread([&] {
                    EXPECT_EQ(widget_of(w, IDC_START)->active() != 0, on);
                    EXPECT_EQ(widget_of(w, IDC_STOP)->active() != 0, !on);
                });
            }
            // A handle that is not the window's changes nothing.
            int other = 0;
            window_set_text(&other, IDC_STATUS, "elsewhere");
            on_window_thread([&] { EXPECT_EQ(label_of(widget_of(w, IDC_STATUS)), ""); });
        },
        5);
    EXPECT_EQ(result, 5);
    // After the dialog has ended the operations have no effect.
    window_set_text(dialog, IDC_STATUS, "late");
    window_set_number(dialog, IDC_ACTIVE_CLIENTS, 1);
    window_enable(dialog, IDC_START, true);
}

TEST_F(fltk_window, keys_clicks_and_the_close_box_give_the_dialog_commands)
{
    run_with_driver(
        [](window_handle w) {
            // The focus starts on Exit once the window is up.
            Fl_Widget* exit = widget_of(w, IDC_EXIT);
            Fl_Widget* start = widget_of(w, IDC_START);
            Fl_Widget* stop = widget_of(w, IDC_STOP);
            bool focused = false;
            for (int i = 0; i < 100 && !focused; i++) {
                on_window_thread([&] { focused = window_of(w)->shown() && Fl::focus() == exit; });
                if (!focused)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(focused);
            on_window_thread([&] {
                Fl_Window* win = window_of(w);
                // Tab walks the tab stops in template order.
                press_key(win, FL_Tab);
                EXPECT_EQ(Fl::focus(), start);
                press_key(win, FL_Tab);
                EXPECT_EQ(Fl::focus(), stop);
                press_key(win, FL_Tab);
                EXPECT_EQ(Fl::focus(), exit);
                // Escape and the close box are the cancel command; the window stays.
                press_key(win, FL_Escape);
                Fl::handle(FL_CLOSE, win);
                EXPECT_TRUE(win->shown());
                // Enter on Exit, and a click on each button.
                press_key(win, FL_Enter);
                click(win, start);
                click(win, stop);
                click(win, exit);
            });
            EXPECT_EQ(commands_seen(), (std::vector<int>{2, 2, IDC_EXIT, IDC_START, IDC_STOP, IDC_EXIT}));

            // A disabled button gives no command, and Tab passes it by.
            window_enable(w, IDC_START, false);
            on_window_thread([&] {
                Fl_Window* win = window_of(w);
                click(win, start);
                exit->take_focus();
                press_key(win, FL_Tab);
                EXPECT_EQ(Fl::focus(), stop);
                // Enter on a focused button presses it; elsewhere the default button.
                press_key(win, FL_Enter);
                Fl::focus(nullptr);
                press_key(win, FL_Enter);
            });
            EXPECT_EQ(commands_seen(),
                      (std::vector<int>{2, 2, IDC_EXIT, IDC_START, IDC_STOP, IDC_EXIT, IDC_STOP, IDC_EXIT}));
        },
        0);
}

// The box of a failed set-up: over the window, modal, and the caller waits
// until it is dismissed.
TEST_F(fltk_window, set_up_box_holds_the_calling_thread_until_dismissed)
{
    run_with_driver(
        [](window_handle w) {
            std::atomic<bool> returned{false};
            std::thread relay([&] {
                window_message_box(w, "init_external_socket: bind: 98\r\n", error_caption, box_error_icon);
                returned.store(true);
            });
            Fl_Window* box = wait_for_box(error_caption);
            ASSERT_NE(box, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(returned.load());
            on_window_thread([&] {
                Fl_Window* win = window_of(w);
                EXPECT_TRUE(box->shown());
                EXPECT_EQ(Fl::modal(), box);
                // Over the middle of the dialog.
                EXPECT_NEAR(box->x() + box->w() / 2, win->x() + win->w() / 2, 1);
                EXPECT_NEAR(box->y() + box->h() / 2, win->y() + win->h() / 2, 1);
                // An icon, the text without its line end, and OK.
                ASSERT_EQ(box->children(), 3);
                EXPECT_EQ(label_of(box->child(1)), "init_external_socket: bind: 98");
                EXPECT_EQ(label_of(box->child(2)), "OK");
                // The dialog takes no input meanwhile.
                click(win, widget_of(w, IDC_STOP));
            });
            EXPECT_TRUE(commands_seen().empty());
            on_window_thread([&] { press_key(box, FL_Enter); });
            for (int i = 0; i < 100 && !returned.load(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(returned.load());
            relay.join();
            on_window_thread([&] { EXPECT_EQ(window_titled(error_caption), nullptr); });
        },
        0);
}

// The number of windows with this caption, on the window thread.
int boxes_titled(const std::string& caption)
{
    int n = 0;
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w))
        n += w->label() != nullptr && caption == w->label();
    return n;
}

// Calls window_post_message_box from a thread of its own: true when the call
// returned within 2 s. One that did not returns once its box is dismissed.
bool posted_at_once(window_handle w, const char* text)
{
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread([w, text, returned] {
        window_post_message_box(w, text, error_caption, box_error_icon);
        returned->store(true);
    }).detach();
    for (int i = 0; i < 100 && !returned->load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return returned->load();
}

// A take's box: the caller goes on at once, and the window's thread shows the
// box over the window, modal, as the set-up's. Boxes that come while it is
// open wait for it, one at a time: the last of them is shown next.
TEST_F(fltk_window, take_box_returns_at_once_and_is_shown_modal_over_the_window)
{
    run_with_driver(
        [](window_handle w) {
            EXPECT_TRUE(posted_at_once(w, "init_external_socket: bind: 13\r\n")) << "the caller waited for its box";
            Fl_Window* box = wait_for_box(error_caption);
            ASSERT_NE(box, nullptr);
            on_window_thread([&] {
                Fl_Window* win = window_of(w);
                EXPECT_EQ(Fl::modal(), box);
                EXPECT_NEAR(box->x() + box->w() / 2, win->x() + win->w() / 2, 1);
                EXPECT_NEAR(box->y() + box->h() / 2, win->y() + win->h() / 2, 1);
                ASSERT_EQ(box->children(), 3);
                EXPECT_EQ(label_of(box->child(1)), "init_external_socket: bind: 13");
                click(win, widget_of(w, IDC_STOP));
            });
            EXPECT_TRUE(commands_seen().empty()) << "the dialog took input under its box";

            // Two more while it is open: neither shows beside it.
            EXPECT_TRUE(posted_at_once(w, "init_external_socket: socket:: 24\r\n"));
            EXPECT_TRUE(posted_at_once(w, "main_loop: select: 24\r\n"));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            on_window_thread([&] {
                EXPECT_EQ(boxes_titled(error_caption), 1);
                press_key(box, FL_Enter);
            });
            Fl_Window* next = nullptr;
            for (int i = 0; i < 100; i++) {
                on_window_thread([&] {
                    next = window_titled(error_caption);
                    if (next != nullptr && next->children() == 3 &&
                        label_of(next->child(1)) == "init_external_socket: bind: 13")
                        next = nullptr;  // the first, not yet gone
                });
                if (next != nullptr)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_NE(next, nullptr) << "no box after the first was dismissed";
            on_window_thread([&] {
                EXPECT_EQ(boxes_titled(error_caption), 1);
                EXPECT_EQ(Fl::modal(), next);
                ASSERT_EQ(next->children(), 3);
                EXPECT_EQ(label_of(next->child(1)), "main_loop: select: 24");
                press_key(next, FL_Enter);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            on_window_thread([&] {
                EXPECT_EQ(window_titled(error_caption), nullptr);
                // The dialog takes input again.
                click(window_of(w), widget_of(w, IDC_STOP));
            });
            EXPECT_EQ(commands_seen(), std::vector<int>{IDC_STOP});
        },
        0);
}

// The window's thread is held (as while it draws on a display that does not
// answer): the other threads' changes and a take's box return all the same,
// and once the thread goes on it shows the last of each. The hold ends when
// the caller is done, or after 5 s, when a caller waits for the window.
TEST_F(fltk_window, window_operations_do_not_wait_for_a_held_window_thread)
{
    run_with_driver(
        [](window_handle w) {
            // Outlives the case: the window's thread may still be leaving the hold.
            static struct hold_state {
                std::mutex lock;
                std::condition_variable changed;
                bool holding = false;
                bool caller_done = false;
            } hold;
            hold.holding = hold.caller_done = false;
            auto hold_window = [](void* data) {
                auto* h = static_cast<hold_state*>(data);
                std::unique_lock<std::mutex> g(h->lock);
                h->holding = true;
                h->changed.notify_all();
                h->changed.wait_for(g, std::chrono::seconds(5), [h] { return h->caller_done; });
                h->holding = false;
            };
            ASSERT_EQ(Fl::awake(hold_window, &hold), 0);
            {
                std::unique_lock<std::mutex> g(hold.lock);
                ASSERT_TRUE(hold.changed.wait_for(g, std::chrono::seconds(5), [&] { return hold.holding; }));
            }
            bool done_while_held = false;
            std::thread relay([&] {
                constexpr unsigned rounds = 2000;
                for (unsigned n = 1; n <= rounds; n++) {
                    window_set_number(w, IDC_ACTIVE_CLIENTS, n);
                    window_set_text(w, IDC_HLDS_RUNNING, n % 2 ? "Yes" : "No");
                    window_enable(w, IDC_START, n % 2 == 1);
                }
                window_post_message_box(w, "init_external_socket: bind: 13\r\n", error_caption, box_error_icon);
                std::lock_guard<std::mutex> g(hold.lock);
                done_while_held = hold.holding;
                hold.caller_done = true;
                hold.changed.notify_all();
            });
            relay.join();
            EXPECT_TRUE(done_while_held) << "the window operations waited for the window's thread";
            Fl_Window* box = wait_for_box(error_caption);
            ASSERT_NE(box, nullptr);
            on_window_thread([&] {
                EXPECT_EQ(label_of(widget_of(w, IDC_ACTIVE_CLIENTS)), "2000");
                EXPECT_EQ(label_of(widget_of(w, IDC_HLDS_RUNNING)), "No");
                EXPECT_FALSE(widget_of(w, IDC_START)->active());
                press_key(box, FL_Enter);
            });
        },
        0);
}

// The relay thread and the announcement thread change the window at once,
// and the relay thread's box is open meanwhile: every change reaches its
// widget, a change asked for while the box is open does not wait for it, and
// the box holds only the thread that asked for it.
TEST_F(fltk_window, two_threads_change_the_window_at_once)
{
    run_with_driver(
        [](window_handle w) {
            constexpr unsigned rounds = 500;
            std::atomic<bool> box_returned{false};
            std::thread relay([&] {
                for (unsigned n = 1; n <= rounds; n++)
                    window_set_number(w, IDC_ACTIVE_CLIENTS, n);
                window_message_box(w, "main_loop: select: 9\r\n", error_caption, box_error_icon);
                box_returned.store(true);
            });
            std::thread announcement([&] {
                for (unsigned n = 1; n <= rounds; n++)
                    window_set_text(w, IDC_SERVER_PUBLIC, n % 2 ? "Yes" : "No");
            });
            announcement.join();
            Fl_Window* box = wait_for_box(error_caption);
            ASSERT_NE(box, nullptr);
            std::thread([&] { window_set_text(w, IDC_SERVER_PUBLIC, "Yes"); }).join();
            on_window_thread([&] {
                EXPECT_EQ(label_of(widget_of(w, IDC_ACTIVE_CLIENTS)), std::to_string(rounds));
                EXPECT_EQ(label_of(widget_of(w, IDC_SERVER_PUBLIC)), "Yes");
            });
            EXPECT_FALSE(box_returned.load());
            on_window_thread([&] { press_key(box, FL_Enter); });
            relay.join();
            EXPECT_TRUE(box_returned.load());
        },
        0);
}

// Start-up's box, before any window: on the window thread itself, no icon.
TEST_F(fltk_window, bad_address_box_comes_before_any_window)
{
    std::atomic<bool> seen{false};
    std::thread operator_([&] {
        Fl_Window* box = wait_for_box(bad_address_caption);
        if (box == nullptr)
            return;
        on_window_thread([&] {
            seen.store(true);
            EXPECT_EQ(Fl::first_window(), box);
            EXPECT_EQ(Fl::next_window(box), nullptr);
            EXPECT_EQ(Fl::modal(), box);
            ASSERT_EQ(box->children(), 2);  // the text and OK, no icon
            EXPECT_EQ(label_of(box->child(0)), bad_address_text);
            // Centred on the screen.
            EXPECT_NEAR(box->x() + box->w() / 2, 400, 1);
            press_key(box, FL_Escape);
        });
    });
    window_message_box(nullptr, bad_address_text, bad_address_caption, box_plain);
    operator_.join();
    EXPECT_TRUE(seen.load());
}

// The class and icon by which a desktop finds the window's entry: the X
// properties as the window manager reads them.
TEST_F(fltk_window, window_has_the_program_class_and_icon)
{
    run_with_driver(
        [](window_handle w) {
            bool shown = false;
            for (int i = 0; i < 100 && !shown; i++) {
                on_window_thread([&] { shown = window_of(w)->shown() != 0; });
                if (!shown)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_TRUE(shown);
            on_window_thread([&] {
                Window xid = fl_xid(window_of(w));
                XClassHint hint{};
                ASSERT_NE(XGetClassHint(fl_display, xid, &hint), 0);
                // The instance is what StartupWMClass=mervyx matches; FLTK
                // writes the class with a capital first letter.
                EXPECT_STREQ(hint.res_name, "mervyx");
                EXPECT_EQ(strcasecmp(hint.res_class, "mervyx"), 0) << hint.res_class;
                XFree(hint.res_name);
                XFree(hint.res_class);

                // _NET_WM_ICON: width, height, then ARGB pixels, as the artwork has them.
                Fl_PNG_Image art(MERVYX_SOURCE_DIR "/packaging/mervyx.png");
                ASSERT_GT(art.w(), 0);
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                ASSERT_EQ(XGetWindowProperty(fl_display, xid, XInternAtom(fl_display, "_NET_WM_ICON", False), 0,
                                             LONG_MAX, False, XA_CARDINAL, &type, &format, &count, &after, &data),
                          Success);
                ASSERT_NE(data, nullptr) << "no icon";
                auto* icon = reinterpret_cast<unsigned long*>(data);
                ASSERT_GE(count, 2u);
                EXPECT_EQ(icon[0], static_cast<unsigned long>(art.w()));
                EXPECT_EQ(icon[1], static_cast<unsigned long>(art.h()));
                ASSERT_EQ(count, 2u + static_cast<unsigned long>(art.w() * art.h()));
                const auto* rgba = reinterpret_cast<const unsigned char*>(art.data()[0]);
                ASSERT_EQ(art.d(), 4);
                for (int at : {0, art.w() * (art.h() / 2) + art.w() / 2, art.w() * art.h() - 1}) {
                    const unsigned char* p = rgba + at * 4;
                    unsigned long argb = static_cast<unsigned long>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
                    EXPECT_EQ(icon[2 + at] & 0xFFFFFFFFu, argb) << "pixel " << at;  // 32 bits in a long
                }
                XFree(data);
            });
        },
        0);
}

// ---------------------------------------------------------------------------
// The window at the display's resolution: from the Xft.dpi resource when it is
// set, else from the screen's size in millimetres (Xvfb's -dpi).

struct dpi_case {
    const char* name;
    int screen_dpi;
    const char* xft_dpi;  // the Xft.dpi resource, or null for none
    int quarters;         // the scale over 96 dpi, in quarters
};

void PrintTo(const dpi_case& c, std::ostream* os) { *os << c.name; }

class fltk_window_at : public ::testing::TestWithParam<dpi_case> {
  protected:
    void SetUp() override
    {
        if (!have_program("Xvfb"))
            GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(start_x_display(&display, GetParam().screen_dpi));
        setenv("DISPLAY", display.name.c_str(), 1);
        if (GetParam().xft_dpi != nullptr)
            set_resource(std::string("Xft.dpi:\t") + GetParam().xft_dpi + "\n");
        display_open = fltk_open_display() == 0;
        ASSERT_TRUE(display_open);
        window_front_end = &fltk_front_end;
    }
    void TearDown() override
    {
        if (display_open)
            fl_close_display();
        display_open = false;
        stop_x_display(&display);
    }
    // The resources a desktop would load (xrdb): the root window's RESOURCE_MANAGER.
    static void set_resource(const std::string& text)
    {
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        XCloseDisplay(d);  // Xvfb runs with -noreset: the property stays
    }
};

struct box {
    int x, y, w, h;
};
bool overlap(const box& a, const box& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
box box_of(Fl_Widget* widget) { return {widget->x(), widget->y(), widget->w(), widget->h()}; }

TEST_P(fltk_window_at, controls_lie_inside_and_no_label_overlaps_another_control)
{
    const dpi_case& c = GetParam();
    run_with_driver(
        [&](window_handle w) {
            on_window_thread([&] {
                Fl_Window* win = window_of(w);
                // The 96-dpi window of 341 x 206 pixels, grown by the scale.
                EXPECT_NEAR(win->w(), 341 * c.quarters / 4, 1);
                EXPECT_NEAR(win->h(), 206 * c.quarters / 4, 1);
                // The text grows with the window: 10 pixels times the scale, or a
                // pixel less where the font at that size is too wide.
                int font = (10 * c.quarters + 2) / 4;
                for (size_t i = 0; i < window_controls.size(); i++) {
                    const control& ci = window_controls[i];
                    Fl_Widget* widget = widget_at(w, i);
                    SCOPED_TRACE(std::string(ci.text));
                    EXPECT_LE(widget->labelsize(), font);
                    EXPECT_GE(widget->labelsize(), font - 1);
                    EXPECT_GE(widget->x(), 0);
                    EXPECT_GE(widget->y(), 0);
                    EXPECT_LE(widget->x() + widget->w(), win->w());
                    EXPECT_LE(widget->y() + widget->h(), win->h());
                    if (ci.kind != control_kind::static_text || ci.id != IDC_NONE)
                        continue;
                    // Where the label's text is drawn: its width, placed as aligned, from the top.
                    fl_font(widget->labelfont(), widget->labelsize());
                    int text_w = static_cast<int>(fl_width(widget->label()) + 0.5);
                    int text_x = ci.align == text_align::left    ? widget->x()
                                 : ci.align == text_align::right ? widget->x() + widget->w() - text_w
                                                                 : widget->x() + (widget->w() - text_w) / 2;
                    box text{text_x, widget->y(), text_w, fl_height()};
                    for (size_t j = 0; j < window_controls.size(); j++) {
                        if (j == i || window_controls[j].kind == control_kind::group_box)
                            continue;
                        EXPECT_FALSE(overlap(text, box_of(widget_at(w, j))))
                            << "the text of \"" << ci.text << "\" (" << text.x << ".." << text.x + text.w
                            << ") runs into \"" << window_controls[j].text << "\" at " << widget_at(w, j)->x();
                    }
                }
                // The group box's title lies inside its frame.
                Fl_Widget* group = widget_at(w, window_controls.size() - 1);
                fl_font(group->labelfont(), group->labelsize());
                EXPECT_LE(group->x() + dialog_scale_at(c.quarters * 24).base_x + fl_width(group->label()),
                          group->x() + group->w());
            });
        },
        0);
}

INSTANTIATE_TEST_SUITE_P(cases, fltk_window_at,
                         ::testing::Values(dpi_case{"screen_of_96_dpi", 96, nullptr, 4},
                                           dpi_case{"screen_of_144_dpi", 144, nullptr, 6},
                                           dpi_case{"screen_of_192_dpi", 192, nullptr, 8},
                                           dpi_case{"xft_dpi_192_on_a_screen_of_96_dpi", 96, "192", 8},
                                           dpi_case{"xft_dpi_96_on_a_screen_of_192_dpi", 192, "96", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
