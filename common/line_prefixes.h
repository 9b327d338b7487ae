// How the player lines begin: the relay's lines of a take, and the console's lines that list a player
// or tell a cause. A filter counts takes by player_taken_prefix, so no other line begins with it.
#pragma once

constexpr const char player_taken_prefix[] = "Player: ";
constexpr const char player_back_prefix[] = "Player back: ";  // on its own resting port: no new take
constexpr const char player_kept_prefix[] = "Player kept: ";  // taken back after a restart: no take
constexpr const char listed_prefix[] = "Listed: ";
constexpr const char cause_prefix[] = "Cause: ";
