// What the progress window says of the work done: the percentage, the data
// copied and the time left.
#ifndef KORVELIN_PROGRESS_TEXT_H
#define KORVELIN_PROGRESS_TEXT_H

#include <cstdint>
#include <string>

// A count as people write it, with commas between thousands.
std::string with_commas(uint64_t n);

// The percentage of a bar at fraction (0 to 1), rounded down, so that only
// the whole work shows 100%.
std::string percent_text(double fraction);

// How much of whole bytes to copy done are, in MB of a million bytes, with
// a tenth where whole is below 10 MB: "312 of 1,024 MB" while some is left,
// "1,024 MB copied" once all is; "" where nothing is copied.
std::string copied_text(uint64_t done, uint64_t whole);

// The seconds left as people say them, rounded: "a few seconds left",
// "about 40 seconds left", "about a minute left", "about 12 minutes left",
// "about 1 hour 5 minutes left"; "" where they cannot be told yet
// (seconds below 0).
std::string time_left_text(double seconds);

// The line under the bar: copied_text and time_left_text, each where it
// says anything, joined by ", ", its first letter a capital.
std::string detail_text(uint64_t done, uint64_t whole, double seconds_left);

#endif
