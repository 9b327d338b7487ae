// The dialog procedure's messages, with the values the Windows dialog manager uses.
#pragma once

constexpr unsigned wm_destroy = 0x0002;
constexpr unsigned wm_initdialog = 0x0110;
constexpr unsigned wm_command = 0x0111;
// WM_APP: standard input has ended, so no command can come; Windows never sends it.
constexpr unsigned wm_input_ended = 0x8000;
