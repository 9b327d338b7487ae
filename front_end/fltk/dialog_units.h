// Dialog units to pixels, as the Windows dialog manager converts them, at the
// display's resolution.
//
// I take MS Sans Serif 8's base units (6 x 13 at 96 dpi) rather than measuring FLTK's
// font, so the window has Windows' size in pixels everywhere; the text is sans at 10
// pixels, whose units are the same. Other resolutions scale by quarters, never below 1.
#pragma once

constexpr int reference_dpi = 96;
constexpr int font_pixels_at_96 = 10;

struct dialog_scale {
    int quarters;   // the factor over 96 dpi, in quarters: 4 at 96 dpi, 8 at 192
    int base_x;     // pixels per 4 horizontal units, rounded
    int font_size;  // pixels
};

constexpr int scaled(int pixels_at_96, int quarters) { return (pixels_at_96 * quarters + 2) / 4; }

// The font size before the front-end measures it: it may take a pixel less
// where the sans font at this size is wider than the base units (see fltk.cpp).
constexpr dialog_scale dialog_scale_at(int dpi)
{
    int quarters = (dpi * 4 + reference_dpi / 2) / reference_dpi;
    if (quarters < 4)
        quarters = 4;
    if (quarters > 32)
        quarters = 32;
    return {quarters, scaled(6, quarters), scaled(font_pixels_at_96, quarters)};
}

// MulDiv's rounding of units times the exact scaled base units, halves away from zero.
constexpr int dialog_px_x(const dialog_scale& s, int units) { return (units * 6 * s.quarters + 8) / 16; }
constexpr int dialog_px_y(const dialog_scale& s, int units) { return (units * 13 * s.quarters + 16) / 32; }

static_assert(dialog_px_x(dialog_scale_at(96), 227) == 341 && dialog_px_y(dialog_scale_at(96), 127) == 206);
static_assert(dialog_px_x(dialog_scale_at(192), 227) == 681 && dialog_px_y(dialog_scale_at(192), 127) == 413);
static_assert(dialog_scale_at(100).quarters == 4 && dialog_scale_at(144).quarters == 6);
