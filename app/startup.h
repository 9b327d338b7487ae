// Start-up: the host's own address and the command line, into the run's state.
#pragma once

constexpr const char bad_address_text[] = "Bad IP. Use #.#.#.# format.";
constexpr const char bad_address_caption[] = "mervyx";  // also the caption of start-up's other boxes
// No address from the lookup: 1, not a bad word's 255, as a name server may come back.
constexpr const char unknown_address_text[] = "This host's address is unknown: give it as the third word.";
constexpr int unknown_address_exit_code = 1;

// Where the figures for monitoring go (relay/metrics.h): the file, null for
// none, and the instance that labels every series.
struct metrics_place {
    const char* file;
    const char* instance;
};
constexpr const char metrics_file_variable[] = "MERVYX_METRICS_FILE";
constexpr const char instance_variable[] = "MERVYX_INSTANCE";  // a unit's instance; "mervyx" when unset or empty
constexpr const char default_instance[] = "mervyx";
// The place that the environment names.
metrics_place metrics_place_of_environment();

// The whole of start-up, from the argument text to the end of the dialog: the exit code.
int mervyx_main(const char* argument_text, metrics_place metrics);

// Looks up this host's own address into my_ip; on failure it shows the error
// box and leaves my_ip as it was.
void get_my_ip();

// server_addr, external_addr and their texts, the host's own address looked up only when
// the text gives none: 0, or the exit code after its box.
int set_up_addresses(const char* argument_text);
