// The names of one file kept names of one file across the trees a copy makes.
#ifndef KORVELIN_LINKS_H
#define KORVELIN_LINKS_H

#include <map>
#include <string>

#include "identity.h"

// The first copy of each file with several names, by the original's
// identity: its path below the directory the copies are made in. Copies
// into one directory that share it keep names of one file as names of one
// file across their trees, even after the first tree's source is gone.
using Links = std::map<Identity, std::string>;

#endif
