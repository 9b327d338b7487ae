/*
 * Takes the window's place in tests: calls that carry something to show become an id and a text in
 * one log, which the query functions search. use_recording_front_end has to run first, as it
 * empties the log and points window_front_end and main_window here. Events without a control of
 * their own are filed under reserved ids, so one log holds everything in the order it was shown.
 */
#include "tests/support/recording_front_end.h"

#include "common/player_figures.h"
#include "platform/window.h"
#include "relay/main_window.h"

#include <mutex>

namespace {

// Guards log. The hook is read without it, so set the hook while no other thread is showing text.
std::mutex lock;
std::vector<shown> log;
// Only its address is used, as the handle main_window points to.
int window;
void (*shown_hook)(int id);

void add(int id, std::string text)
{
    std::lock_guard<std::mutex> g(lock);
    log.push_back({id, std::move(text)});
}

void rec_set_text(window_handle, int id, const char* text)
{
    add(id, text);
    // add has released the lock by now, so the hook may call last_shown and the like, and finds
    // the new text already there.
    if (shown_hook != nullptr)
        shown_hook(id);
}
void rec_set_number(window_handle, int id, unsigned n) { add(id, std::to_string(n)); }
void rec_enable(window_handle, int id, bool on) { add(id, on ? "enabled" : "disabled"); }
void rec_message_box(window_handle, const char* text, const char*, unsigned) { add(0, text); }
void rec_post_message_box(window_handle, const char* text, const char*, unsigned) { add(posted_box_id, text); }
// Returns at once without calling the dialog procedure, so no test waits for a user.
int rec_run_dialog(dialog_procedure) { return 0; }
void rec_end_dialog(window_handle, int result) { add(ended_dialog_id, std::to_string(result)); }
void rec_player_taken(window_handle, int, const char* line, const player_figures*) { add(player_line_id, line); }
void rec_player_gone(window_handle, int index, const char* line)
{
    // A null line means there is no text to show; the player's index is recorded instead, under
    // its own id.
    if (line != nullptr)
        add(player_line_id, line);
    else
        add(player_forgotten_id, std::to_string(index));
}

void rec_tell_cause(window_handle, const char* text) { add(cause_line_id, text); }
void rec_player_listed(window_handle, int, const char* line, const player_figures*) { add(player_listed_id, line); }

// Filled by position, so the order must follow the members of window_backend.
window_backend recording = {rec_set_text,   rec_set_number, rec_enable,       rec_message_box, rec_post_message_box,
                            rec_run_dialog, rec_end_dialog, rec_player_taken, rec_player_gone, nullptr,
                            nullptr,        rec_tell_cause, rec_player_listed};

}  // namespace

void use_recording_front_end()
{
    std::lock_guard<std::mutex> g(lock);
    log.clear();
    // The hook and the box setting go back to their defaults, so one case's choices do not carry
    // over to the next.
    shown_hook = nullptr;
    recording.box_is_a_line = false;
    window_front_end = &recording;
    main_window = &window;
}

void record_boxes_as_lines(bool lines) { recording.box_is_a_line = lines; }

void on_text_shown(void (*hook)(int id)) { shown_hook = hook; }

std::vector<shown> recorded()
{
    std::lock_guard<std::mutex> g(lock);
    // Gives a copy, so the caller can walk through it while other threads go on adding.
    return log;
}

std::string last_shown(int id)
{
    std::lock_guard<std::mutex> g(lock);
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->id == id)
            return it->text;
    // An empty text that was shown looks the same as none at all; times_shown tells them apart.
    return "";
}

int times_shown(int id)
{
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (const shown& s : log)
        n += s.id == id;
    return n;
}

int count_shown(int id, const std::string& text)
{
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (const shown& s : log)
        n += s.id == id && s.text == text;
    return n;
}

std::vector<std::string> texts_shown(int id)
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    for (const shown& s : log)
        if (s.id == id)
            out.push_back(s.text);
    return out;
}
