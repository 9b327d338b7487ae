// The operator window IDD_MAIN as one table: every front-end draws from it, and
// the Windows resource is checked against it.
#pragma once

#include "common/resource.h"

#include <array>
#include <string_view>

constexpr std::string_view window_title = "Varnholt Server Utility 03-21-01";
constexpr int window_width_du = 227;  // dialog units
constexpr int window_height_du = 127;
constexpr std::string_view window_font = "MS Sans Serif";
constexpr int window_font_points = 8;

enum class control_kind { push_button, default_push_button, static_text, group_box };
enum class text_align { left, center, right };

struct control {
    int id;
    control_kind kind;
    std::string_view text;  // initial text
    int x, y, w, h;         // dialog units
    text_align align;
    bool sunken;
    bool tab_stop;
    int labels = IDC_NONE;  // a label: the id of the field it names
};

// In template order, which is also the tab order.
constexpr std::array<control, 15> window_controls{{
    {IDC_EXIT, control_kind::default_push_button, "Exit", 155, 100, 60, 14, text_align::center, false, true},
    {IDC_NONE, control_kind::static_text, "HLDS running?", 10, 65, 50, 10, text_align::left, false, false,
     IDC_HLDS_RUNNING},
    {IDC_HLDS_RUNNING, control_kind::static_text, "No", 60, 65, 15, 10, text_align::center, true, false},
    {IDC_NONE, control_kind::static_text, "Active clients:", 150, 65, 50, 10, text_align::left, false, false,
     IDC_ACTIVE_CLIENTS},
    {IDC_ACTIVE_CLIENTS, control_kind::static_text, "0", 200, 65, 15, 10, text_align::center, true, false},
    {IDC_START, control_kind::push_button, "Start", 10, 100, 60, 14, text_align::center, false, true},
    {IDC_STOP, control_kind::push_button, "Stop", 79, 100, 65, 14, text_align::center, false, true},
    {IDC_NONE, control_kind::static_text, "Server public?", 80, 65, 50, 8, text_align::left, false, false,
     IDC_SERVER_PUBLIC},
    {IDC_SERVER_PUBLIC, control_kind::static_text, "No", 130, 65, 15, 10, text_align::center, true, false},
    {IDC_STATUS, control_kind::static_text, "Waiting", 10, 81, 205, 10, text_align::center, false, false},
    {IDC_INTERNAL_ADDRESS, control_kind::static_text, "0.0.0.0:0", 95, 20, 115, 10, text_align::left, true, false},
    {IDC_EXTERNAL_ADDRESS, control_kind::static_text, "0.0.0.0:0", 95, 35, 115, 10, text_align::left, true, false},
    {IDC_NONE, control_kind::static_text, "Internal Address:", 37, 20, 54, 8, text_align::right, false, false,
     IDC_INTERNAL_ADDRESS},
    {IDC_NONE, control_kind::static_text, "External Address:", 35, 36, 56, 8, text_align::right, false, false,
     IDC_EXTERNAL_ADDRESS},
    {IDC_NONE, control_kind::group_box, "Current Configuration", 10, 5, 210, 50, text_align::left, false, false},
}};
