// A front-end for in-process tests: it keeps what the engine shows instead of
// showing it.
#pragma once

#include <string>
#include <vector>

struct shown {
    int id;            // control id; 0 for a message box that waits, posted_box_id for one that does not
    std::string text;  // the field's text, the number, "enabled"/"disabled", or the box text
};

// The id under which the end of the dialog is recorded, with its result as text.
constexpr int ended_dialog_id = -2;
// A player line ("Player: ...", "Player gone: ...") is recorded under this id.
constexpr int player_line_id = -3;
// An entry left without a line, at the end of a run: its index as text.
constexpr int player_forgotten_id = -4;
// A cause told in plain words (an announcement's): its text.
constexpr int cause_line_id = -5;
// A take listed without its line, which was left out: the line it would have been.
constexpr int player_listed_id = -6;
// A box that returns at once (a take's): its text.
constexpr int posted_box_id = -7;

// Makes the recording front-end the one in use, with a window handle set, and
// forgets what it recorded and its hook. Its boxes wait, as a window's do.
void use_recording_front_end();
// Its boxes are lines, as the console's are (true), or wait (false).
void record_boxes_as_lines(bool lines);
// Calls hook with the field's id on the engine's thread, in the middle of the
// engine's work, each time a field's text has been recorded. nullptr for none.
void on_text_shown(void (*hook)(int id));
// Everything shown since use_recording_front_end, in order.
std::vector<shown> recorded();
// The last text shown for id, or "" when none.
std::string last_shown(int id);
// How often anything was shown for id.
int times_shown(int id);
// How often text was shown for id.
int count_shown(int id, const std::string& text);
// Every text shown for id, in order (player_line_id: the player lines).
std::vector<std::string> texts_shown(int id);
