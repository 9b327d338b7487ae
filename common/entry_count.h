// How many players the relay tells of: it has that many entries, told of by
// index 0 to entry_count - 1, and a front-end that lists them has a row for each.
#pragma once

constexpr int entry_count = 64;
