// Message box looks, with the values Windows gives them.
#pragma once

constexpr unsigned box_plain = 0x00;
constexpr unsigned box_error_icon = 0x10;  // MB_ICONERROR
