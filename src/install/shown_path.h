// The real paths of entries, as messages name them.
#ifndef KORVELIN_SHOWN_PATH_H
#define KORVELIN_SHOWN_PATH_H

#include <string>

// The real path of an existing entry for messages; fallback if none.
std::string shown_path(const std::string &path, const std::string &fallback);

// The working directory's real path, however long; "" with errno set when
// it cannot be told.
std::string real_cwd();

#endif
