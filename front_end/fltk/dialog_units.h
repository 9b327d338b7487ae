// Dialog units to pixels, as the Windows dialog manager converts them, at the
// display's resolution.
//
// One horizontal unit is a quarter of the dialog font's average character
// width, one vertical unit an eighth of its height. At 96 dpi I take the base
// units of the template's font, MS Sans Serif 8 (6 x 13 pixels), rather than
// measuring the sans font FLTK finds: the window then has the same size in
// pixels on every machine, and the same size as on Windows. The text is FLTK's
// sans font (DejaVu Sans on Debian) at 10 pixels, whose measured base units are
// these same 6 x 13; at 11 pixels (8 points at 96 dpi) it is wider than MS
// Sans Serif and the labels no longer fit their rectangles.
//
// On a display of another resolution the base units and the font grow by the
// same factor, in steps of a quarter as Windows scales (96, 120, 144, 192 dpi
// ...), so every control keeps its place and every label its room. A
// resolution below 96 dpi, or one a monitor reports a little off, gives the
// nearest step, never less than the 96-dpi window.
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

// MulDiv's rounding of units times the base units (6 x 13 at 96 dpi, times the
// scale, kept exact: at 144 dpi the vertical base is 19.5), to the nearest
// pixel, halves away from zero. So the window is the 96-dpi window times the
// scale, to the pixel.
constexpr int dialog_px_x(const dialog_scale& s, int units) { return (units * 6 * s.quarters + 8) / 16; }
constexpr int dialog_px_y(const dialog_scale& s, int units) { return (units * 13 * s.quarters + 16) / 32; }

static_assert(dialog_px_x(dialog_scale_at(96), 227) == 341 && dialog_px_y(dialog_scale_at(96), 127) == 206);
static_assert(dialog_px_x(dialog_scale_at(192), 227) == 681 && dialog_px_y(dialog_scale_at(192), 127) == 413);
static_assert(dialog_scale_at(100).quarters == 4 && dialog_scale_at(144).quarters == 6);
