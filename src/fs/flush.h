// Making what was written durable: on disk before anything counts on it.
#ifndef KORVELIN_FLUSH_H
#define KORVELIN_FLUSH_H

#include <string>

// Flushes what was written on the file system of the open directory dir to
// its disk; false with why set where that fails.
bool flush_file_system(int dir, std::string *why);

// Flushes the open directory dir's entries to disk; false with why set
// where that fails.
bool flush_dir(int dir, std::string *why);

#endif
