// The figures' words at the end of a player's line.
#include "common/player_figures.h"

#include <cstdio>

void form_player_figures(const player_figures* f, std::int32_t age, char* buf, int size)
{
    std::uint32_t in = 0, out = 0;
    if (f != nullptr) {
        in = f->in.load(std::memory_order_relaxed);
        out = f->out.load(std::memory_order_relaxed);
    }
    std::snprintf(buf, static_cast<std::size_t>(size), "after %d s, %u in, %u out", static_cast<int>(age),
                  static_cast<unsigned>(in), static_cast<unsigned>(out));
}
