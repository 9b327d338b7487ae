// Window operations: handed to the front-end that the process entry chose.
#include "platform/window.h"

// Passes window operations straight through the function table this pointer names, on the caller's
// own thread, with no lock or queue of its own. The pointer starts null and no forwarder tests it,
// so a call made before it is set dereferences null. Four table entries may be null, and their
// forwarders then do nothing; the rest are called untested. form_player_figures uses no front-end:
// it only formats counters.
const window_backend* window_front_end;

void window_set_text(window_handle w, int id, const char* text) { window_front_end->set_text(w, id, text); }

void window_set_number(window_handle w, int id, unsigned number) { window_front_end->set_number(w, id, number); }

void window_enable(window_handle w, int id, bool enabled) { window_front_end->enable(w, id, enabled); }

void window_message_box(window_handle owner, const char* text, const char* caption, unsigned look)
{
    window_front_end->message_box(owner, text, caption, look);
}

void window_post_message_box(window_handle owner, const char* text, const char* caption, unsigned look)
{
    if (window_front_end->post_message_box != nullptr)
        window_front_end->post_message_box(owner, text, caption, look);
    else
        window_front_end->message_box(owner, text, caption, look);
}

int window_run_dialog(dialog_procedure proc) { return window_front_end->run_dialog(proc); }

void window_end_dialog(window_handle w, int result) { window_front_end->end_dialog(w, result); }

void window_player_taken(window_handle w, int index, const char* line, const player_figures* figures)
{
    window_front_end->player_taken(w, index, line, figures);
}

void window_player_gone(window_handle w, int index, const char* line) { window_front_end->player_gone(w, index, line); }

void window_player_listed(window_handle w, int index, const char* line, const player_figures* figures)
{
    // A table that leaves this entry out gets null from its default initializer, so the test
    // covers that too.
    if (window_front_end->player_listed != nullptr)
        window_front_end->player_listed(w, index, line, figures);
}

bool window_box_is_a_line() { return window_front_end->box_is_a_line; }

void window_show_priority(window_handle w, int nice)
{
    if (window_front_end->show_priority != nullptr)
        window_front_end->show_priority(w, nice);
}

void window_explain_error(window_handle w, failed_call call, const ipv4_address* where, int error)
{
    // Shows no box itself: where this entry is null, the operator has only what window_message_box
    // showed.
    if (window_front_end->explain_error != nullptr)
        window_front_end->explain_error(w, call, where, error);
}

void window_tell_cause(window_handle w, const char* text)
{
    if (window_front_end->tell_cause != nullptr)
        window_front_end->tell_cause(w, text);
}

void window_server_heard(window_handle w, bool heard, std::int32_t when)
{
    if (window_front_end->server_heard != nullptr)
        window_front_end->server_heard(w, heard, when);
}
