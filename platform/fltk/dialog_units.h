// Dialog units to pixels, as the Windows dialog manager converts them.
//
// One horizontal unit is a quarter of the dialog font's average character
// width, one vertical unit an eighth of its height. I take the base units of
// the template's font, MS Sans Serif 8 at 96 dpi (6 x 13 pixels), rather than
// measuring the sans font FLTK finds: the window then has the same size in
// pixels on every machine, and the same size as on Windows. The text is FLTK's
// sans font (DejaVu Sans on Debian) at 10 pixels, whose measured base units are
// these same 6 x 13; at 11 pixels (8 points at 96 dpi) it is wider than MS
// Sans Serif and the labels no longer fit their rectangles.
#pragma once

constexpr int dialog_base_x = 6;      // pixels per 4 horizontal units
constexpr int dialog_base_y = 13;     // pixels per 8 vertical units
constexpr int dialog_font_size = 10;  // pixels

// MulDiv's rounding: to the nearest pixel, halves away from zero.
constexpr int dialog_units_to_pixels(int units, int base, int per) { return (units * base + per / 2) / per; }
constexpr int dialog_px_x(int units) { return dialog_units_to_pixels(units, dialog_base_x, 4); }
constexpr int dialog_px_y(int units) { return dialog_units_to_pixels(units, dialog_base_y, 8); }

static_assert(dialog_px_x(227) == 341 && dialog_px_y(127) == 206);
