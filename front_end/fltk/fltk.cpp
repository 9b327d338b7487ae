// The FLTK front-end: the operator window on an X display, drawn from the one
// control table (common/controls.h), and the message boxes.
//
// The main thread alone holds Fl::lock() and touches the widgets. Other threads hand
// their changes over and wake it with Fl::awake(), never taking the lock, so that a busy
// or silent display holds no relay; only a start-up or set-up box makes its caller wait.
#include "front_end/fltk/fltk.h"

#include "common/box_looks.h"
#include "common/controls.h"
#include "common/dialog_messages.h"
#include "common/text.h"
#include "front_end/fltk/dialog_units.h"
#include "front_end/window_handover.h"
#include "platform/posix/exit_signals.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "window_icon.h"  // window_icon_png: packaging/mervyx.png, built in

namespace {

// The window class that desktops match to mervyx.desktop (StartupWMClass).
constexpr char window_class[] = "mervyx";

// The display's scale, set when it opens.
dialog_scale scale = dialog_scale_at(reference_dpi);

// The dialog while run_dialog runs; null before and after. Changed only by the
// main thread, with the FLTK lock held.
Fl_Double_Window* dialog_window;
dialog_procedure dialog_proc_in_use;
bool dialog_ended;
int dialog_result;
std::thread::id window_thread;  // the thread that opened the display

constexpr int cancel_command = 2;  // IDCANCEL: Escape and the close box

bool on_window_thread() { return std::this_thread::get_id() == window_thread; }

void send_command(int id)
{
    if (dialog_window != nullptr && !dialog_ended)
        dialog_proc_in_use(dialog_window, wm_command, static_cast<std::uintptr_t>(id), 0);
}

// ---------------------------------------------------------------------------
// Controls

Fl_Align align_of(text_align a)
{
    switch (a) {
    case text_align::center: return FL_ALIGN_CENTER;
    case text_align::right: return FL_ALIGN_RIGHT;
    default: return FL_ALIGN_LEFT;
    }
}

// A static control as Windows draws it: text at the top, no margin. A field is clipped; a
// label may reach a pixel or two past its rectangle where the sans font is wider.
struct static_control : Fl_Box {
    static_control(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
    void draw() override
    {
        draw_box();
        int tx = x() + Fl::box_dx(box()), ty = y() + Fl::box_dy(box());
        int tw = w() - Fl::box_dw(box()), th = h() - Fl::box_dh(box());
        bool clip = (align() & FL_ALIGN_CLIP) != 0;
        if (clip)
            fl_push_clip(tx, ty, tw, th);
        fl_font(labelfont(), labelsize());
        fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
        fl_draw(label(), tx, ty, tw, th, align() & ~FL_ALIGN_CLIP, nullptr, 0);
        if (clip)
            fl_pop_clip();
    }
};

// A group box: an etched frame whose top line runs through the middle of the
// title, which stands one base unit from the left edge.
struct group_frame : Fl_Box {
    group_frame(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
    void draw() override
    {
        fl_font(labelfont(), labelsize());
        int text_h = fl_height();
        int top = y() + text_h / 2;
        fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - (top - y()), color());
        int text_x = x() + scale.base_x;
        int text_w = static_cast<int>(fl_width(label()));
        fl_color(color());
        fl_rectf(text_x - 2, y(), text_w + 4, text_h);
        fl_color(labelcolor());
        fl_draw(label(), text_x, y() + text_h - fl_descent());
    }
};

// A push button. Enter presses the focused button; the default button, drawn
// with a dark frame, also takes Enter when the focus is elsewhere.
struct push_button : Fl_Button {
    bool is_default;
    push_button(int x, int y, int w, int h, bool def) : Fl_Button(x, y, w, h), is_default(def) {}
    static bool is_enter() { return Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter; }
    int handle(int event) override
    {
        if (event == FL_KEYBOARD && Fl::focus() == this && is_enter()) {
            do_callback();
            return 1;
        }
        if (event == FL_SHORTCUT && is_default && is_enter()) {
            do_callback();
            return 1;
        }
        return Fl_Button::handle(event);
    }
    void draw() override
    {
        if (!is_default) {
            Fl_Button::draw();
            return;
        }
        // The default button's frame lies around its raised face.
        Fl_Boxtype face = value() ? down_box() : box();
        if (face == FL_NO_BOX)
            face = FL_UP_BOX;
        fl_color(active_r() ? FL_BLACK : fl_inactive(FL_BLACK));
        fl_rect(x(), y(), w(), h());
        fl_draw_box(face, x() + 1, y() + 1, w() - 2, h() - 2, color());
        draw_label(x() + 1, y() + 1, w() - 2, h() - 2);
        if (Fl::focus() == this)
            draw_focus(face, x() + 1, y() + 1, w() - 2, h() - 2);
    }
};

void on_button(Fl_Widget*, void* id) { send_command(static_cast<int>(reinterpret_cast<std::intptr_t>(id))); }

// Escape and the close box come here instead of closing the window.
void on_window_close(Fl_Widget*, void*) { send_command(cancel_command); }

Fl_Widget* make_control(const control& c)
{
    int x = dialog_px_x(scale, c.x), y = dialog_px_y(scale, c.y);
    int w = dialog_px_x(scale, c.w), h = dialog_px_y(scale, c.h);
    Fl_Widget* widget;
    switch (c.kind) {
    case control_kind::push_button:
    case control_kind::default_push_button: {
        auto* b = new push_button(x, y, w, h, c.kind == control_kind::default_push_button);
        b->callback(on_button, reinterpret_cast<void*>(static_cast<std::intptr_t>(c.id)));
        widget = b;
        break;
    }
    case control_kind::group_box:
        widget = new group_frame(x, y, w, h);
        widget->box(FL_ENGRAVED_FRAME);
        break;
    default:
        widget = new static_control(x, y, w, h);
        widget->box(c.sunken ? FL_THIN_DOWN_BOX : FL_FLAT_BOX);
        widget->align(align_of(c.align) | FL_ALIGN_TOP | FL_ALIGN_INSIDE | (c.id != IDC_NONE ? FL_ALIGN_CLIP : 0));
        break;
    }
    char text[text_size];
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(c.text.size()), c.text.data());
    widget->copy_label(text);
    widget->labelfont(FL_HELVETICA);
    widget->labelsize(scale.font_size);
    if (!c.tab_stop)
        widget->clear_visible_focus();
    return widget;
}

Fl_Double_Window* make_dialog()
{
    int w = dialog_px_x(scale, window_width_du), h = dialog_px_y(scale, window_height_du);
    auto* win = new Fl_Double_Window((Fl::w() - w) / 2, (Fl::h() - h) / 2, w, h);
    char title[text_size];
    std::snprintf(title, sizeof title, "%.*s", static_cast<int>(window_title.size()), window_title.data());
    win->copy_label(title);
    for (const control& c : window_controls)
        make_control(c);
    win->end();
    win->callback(on_window_close);
    return win;
}

// The widget of a control id on the dialog w, or null.
Fl_Widget* widget_of(window_handle w, int id)
{
    if (w == nullptr || w != dialog_window)
        return nullptr;
    for (size_t i = 0; i < window_controls.size(); i++)
        if (window_controls[i].id == id)
            return dialog_window->child(static_cast<int>(i));
    return nullptr;
}

// ---------------------------------------------------------------------------
// Window operations

// A handed-over change, on the window thread.
void show_change(const control_change& c)
{
    Fl_Widget* widget = widget_of(c.w, c.id);
    if (widget == nullptr)
        return;
    if (c.text_due || c.number_due) {
        char number[16];
        std::snprintf(number, sizeof number, "%u", c.number);
        widget->copy_label(c.text_due ? c.text : number);
        widget->redraw();
    }
    if (c.enable_due) {
        if (c.enabled)
            widget->activate();
        else
            widget->deactivate();
    }
}

void show_handed_over(void* = nullptr);

// Shows the change at once on the window thread, else wakes it for the change.
void after_hand_over(bool wake)
{
    if (on_window_thread())
        show_handed_over();
    else if (wake && Fl::awake(show_handed_over, nullptr) < 0)
        hand_over_wake_failed();  // FLTK's queue is full: the next change wakes it
}

void fltk_set_text(window_handle w, int id, const char* text) { after_hand_over(hand_over_text(w, id, text)); }

void fltk_set_number(window_handle w, int id, unsigned number) { after_hand_over(hand_over_number(w, id, number)); }

void fltk_enable(window_handle w, int id, bool enabled) { after_hand_over(hand_over_enable(w, id, enabled)); }

// ---------------------------------------------------------------------------
// Message boxes

// An error icon: a red disc with a white cross.
struct error_icon : Fl_Box {
    error_icon(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
    void draw() override
    {
        fl_color(FL_RED);
        fl_pie(x(), y(), w(), h(), 0, 360);
        fl_color(FL_WHITE);
        fl_line_style(FL_SOLID, 3);
        int m = w() / 3;
        fl_line(x() + m, y() + m, x() + w() - m, y() + h() - m);
        fl_line(x() + w() - m, y() + m, x() + m, y() + h() - m);
        fl_line_style(0);
    }
};

// A box whose caller waits, and the way back to it.
struct box_request {
    window_handle owner;
    const char* text;
    const char* caption;
    unsigned look;
    std::mutex lock;
    std::condition_variable dismissed_signal;
    bool dismissed;
};

struct message_window : Fl_Double_Window {
    box_request* request;  // null for a take's box, whose caller has gone on
    char text[text_size];
    message_window(int w, int h, box_request* r) : Fl_Double_Window(w, h), request(r), text{} {}
};

message_window* take_box;  // the take's box on screen, or null; the window thread's

void dismiss_box(Fl_Widget* widget, void*)
{
    auto* box = static_cast<message_window*>(widget->window() != nullptr ? widget->window() : widget);
    box->hide();
    if (box_request* r = box->request) {
        std::lock_guard<std::mutex> hold(r->lock);
        r->dismissed = true;
        r->dismissed_signal.notify_one();
    } else {
        take_box = nullptr;
        show_handed_over();  // a box that came meanwhile
    }
    Fl::delete_widget(box);  // once the event that dismissed it is done with it
}

// The box text as it reads: CR LF is a line break, and a trailing one only
// makes the box taller.
void box_text(const char* from, char* to, size_t size)
{
    size_t n = 0;
    for (const char* p = from; *p != '\0' && n + 1 < size; p++)
        if (*p != '\r')
            to[n++] = *p;
    while (n > 0 && to[n - 1] == '\n')
        n--;
    to[n] = '\0';
}

// Builds and shows a box on the window thread; r is its waiting caller, or null.
message_window* show_box(window_handle owner, const char* text, const char* caption, unsigned look, box_request* r)
{
    const int q = scale.quarters;
    const int margin = scaled(12, q), icon = scaled(32, q), gap = scaled(12, q);
    const int button_w = scaled(75, q), button_h = scaled(23, q);
    bool with_icon = (look & box_error_icon) != 0;
    char shown[text_size];
    box_text(text, shown, sizeof shown);
    fl_font(FL_HELVETICA, scale.font_size);
    int text_w = 0, text_h = 0;
    fl_measure(shown, text_w, text_h, 0);
    int left = margin + (with_icon ? icon + gap : 0);
    int w = left + text_w + margin;
    if (w < button_w + 2 * margin)
        w = button_w + 2 * margin;
    int body_h = text_h > icon || !with_icon ? text_h : icon;
    int h = margin + body_h + gap + button_h + margin;

    auto* box = new message_window(w, h, r);
    std::snprintf(box->text, sizeof box->text, "%s", shown);
    box->copy_label(caption);
    if (with_icon)
        new error_icon(margin, margin, icon, icon);
    auto* message = new Fl_Box(left, margin, text_w, body_h, box->text);
    message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    message->labelfont(FL_HELVETICA);
    message->labelsize(scale.font_size);
    auto* ok = new push_button((w - button_w) / 2, h - margin - button_h, button_w, button_h, true);
    ok->label("OK");
    ok->labelsize(scale.font_size);
    ok->callback(dismiss_box);
    box->end();
    box->callback(dismiss_box);
    // Owned by the dialog: over its middle, and no input reaches the dialog meanwhile.
    auto* over = static_cast<Fl_Window*>(owner);
    if (over != nullptr && over == dialog_window)
        box->position(over->x() + (over->w() - w) / 2, over->y() + (over->h() - h) / 2);
    else
        box->position((Fl::w() - w) / 2, (Fl::h() - h) / 2);
    box->set_modal();
    box->show();
    ok->take_focus();
    return box;
}

void show_requested_box(void* data)
{
    auto* r = static_cast<box_request*>(data);
    show_box(r->owner, r->text, r->caption, r->look, r);
}

// Every change handed over, then a take's box when one came and none is on
// screen: on the window thread.
void show_handed_over(void*)
{
    control_change changes[window_controls.size()];
    handed_box box;
    bool box_due = false;
    int n = take_handed_over(changes, take_box == nullptr, &box, &box_due);
    for (int i = 0; i < n; i++)
        show_change(changes[i]);
    if (box_due)
        take_box = show_box(box.owner, box.text, box.caption, box.look, nullptr);
}

void fltk_message_box(window_handle owner, const char* text, const char* caption, unsigned look)
{
    box_request r{owner, text, caption, look, {}, {}, false};
    if (on_window_thread()) {
        // Start-up's boxes, before the dialog: a loop of their own until dismissed.
        show_box(owner, text, caption, look, &r);
        while (!r.dismissed)
            Fl::wait();
        return;
    }
    // The queue of hand-overs is long; should it be full, I try again shortly.
    while (Fl::awake(show_requested_box, &r) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::unique_lock<std::mutex> hold(r.lock);
    r.dismissed_signal.wait(hold, [&] { return r.dismissed; });
}

void fltk_post_message_box(window_handle owner, const char* text, const char* caption, unsigned look)
{
    after_hand_over(hand_over_box(owner, text, caption, look));
}

// ---------------------------------------------------------------------------
// The dialog

// SIGINT or SIGTERM: press Exit, as on the console.
void exit_on_signal(FL_SOCKET fd, void*)
{
    char drain[16];
    while (read(fd, drain, sizeof drain) > 0) {
    }
    if (dialog_window != nullptr && !dialog_ended)
        dialog_proc_in_use(dialog_window, wm_command, IDC_EXIT, 0);
}

int fltk_run_dialog(dialog_procedure proc)
{
    clear_handed_over();  // a change for an earlier dialog, whose handle this one may have
    dialog_window = make_dialog();
    dialog_proc_in_use = proc;
    dialog_ended = false;
    dialog_result = 0;
    int exit_signal = catch_exit_signals();
    if (exit_signal >= 0)
        Fl::add_fd(exit_signal, FL_READ, exit_on_signal);
    // Initialised before it is first shown: its first frame already holds the
    // texts that the initialisation sets.
    proc(dialog_window, wm_initdialog, 0, 0);
    if (!dialog_ended) {
        dialog_window->show();
        dialog_window->child(0)->take_focus();  // Exit, the first tab stop
    }
    while (!dialog_ended)
        Fl::wait();
    if (exit_signal >= 0)
        Fl::remove_fd(exit_signal);
    dialog_window->hide();
    if (take_box != nullptr) {
        take_box->hide();
        Fl::delete_widget(take_box);
        take_box = nullptr;
    }
    proc(dialog_window, wm_destroy, 0, 0);
    delete dialog_window;
    dialog_window = nullptr;
    return dialog_result;
}

void end_on_window_thread(void* result)
{
    if (dialog_window == nullptr)
        return;
    dialog_result = static_cast<int>(reinterpret_cast<std::intptr_t>(result));
    dialog_ended = true;
}

void fltk_end_dialog(window_handle w, int result)
{
    if (on_window_thread()) {
        if (w == dialog_window)
            end_on_window_thread(reinterpret_cast<void*>(static_cast<std::intptr_t>(result)));
        return;
    }
    Fl::awake(end_on_window_thread, reinterpret_cast<void*>(static_cast<std::intptr_t>(result)));
}

// The display's resolution in dots per inch: the Xft.dpi resource, which
// desktops set for their scaling, else the screen's size in millimetres.
int display_dpi(Display* display)
{
    if (const char* xft = XGetDefault(display, "Xft", "dpi")) {
        char* end = nullptr;
        double dpi = std::strtod(xft, &end);
        if (end != xft && dpi >= 24 && dpi <= 1000)
            return static_cast<int>(dpi + 0.5);
    }
    int screen = DefaultScreen(display);
    int mm = DisplayWidthMM(display, screen);
    if (mm <= 0)
        return reference_dpi;
    return static_cast<int>(DisplayWidth(display, screen) * 25.4 / mm + 0.5);
}

// Whether every text at this size fits, or is no wider than at 96 dpi times the scale.
bool texts_fit(const dialog_scale& s, int size)
{
    char text[text_size];
    for (const control& c : window_controls) {
        std::snprintf(text, sizeof text, "%.*s", static_cast<int>(c.text.size()), c.text.data());
        fl_font(FL_HELVETICA, font_pixels_at_96);
        double at_96 = fl_width(text);
        fl_font(FL_HELVETICA, size);
        double here = fl_width(text);
        if (here > dialog_px_x(s, c.w) && here * 4 > at_96 * s.quarters)
            return false;
    }
    return true;
}

// 10 pixels times the scale, or the largest size below at which the texts fit: hinting
// makes the font wider at some sizes than their size says.
int font_size_for(const dialog_scale& s)
{
    int size = s.font_size;
    while (size > font_pixels_at_96 && !texts_fit(s, size))
        size--;
    return size;
}

// Every window carries the program's class and its built-in icon, installed or not.
void set_class_and_icon()
{
    Fl_Window::default_xclass(window_class);
    static Fl_PNG_Image icon(nullptr, window_icon_png, static_cast<int>(sizeof window_icon_png));
    if (icon.w() > 0 && icon.h() > 0)
        Fl_Window::default_icon(&icon);
}

// The window has no room for player lines: it shows what it always showed.
void fltk_player_taken(window_handle, int, const char*, const player_figures*) {}
void fltk_player_gone(window_handle, int, const char*) {}

}  // namespace

int fltk_open_display()
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        return -1;
    // FLTK ends the process when it cannot open its display: open it here first.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return -1;
    fl_open_display(display);
    scale = dialog_scale_at(display_dpi(display));
    scale.font_size = font_size_for(scale);
    set_class_and_icon();
    window_thread = std::this_thread::get_id();
    Fl::lock();
    // FLTK makes the lock of its queue of callbacks at the first
    // Fl::awake(callback), unguarded: made here, before another thread can
    // race for it. The callback does nothing.
    Fl::awake(show_handed_over, nullptr);
    return 0;
}

const window_backend fltk_front_end = {
    fltk_set_text,         fltk_set_number, fltk_enable,     fltk_message_box,
    fltk_post_message_box, fltk_run_dialog, fltk_end_dialog, fltk_player_taken,
    fltk_player_gone,      nullptr,         nullptr,         nullptr,
};
