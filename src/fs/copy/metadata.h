// What a copy keeps of its original besides the data: owner, mode,
// extended attributes (ACLs, capabilities) and times, and the mode a copy is
// made with before it has them.
#ifndef KORVELIN_METADATA_H
#define KORVELIN_METADATA_H

#include <sys/stat.h>

#include <string>

#include "copy_job.h"

// A mode no entry has: the copy's mode is not known.
const mode_t kUnknownMode = mode_t(-1);

// The permissions a copy of st is made with: the original's where it is
// made with the original's owner and group, else the owner's alone, so that
// it is never open to more than the original is; we may enter a directory.
mode_t creation_mode(const CopyJob &job, const struct stat &st);

// The mode a file made with creation_mode has, or kUnknownMode.
mode_t created_mode(const CopyJob &job, const struct stat &st);

// The mode of a copy just made: its permissions now (or kUnknownMode), and
// the set-group-ID bit a directory inherited from its parent, which it keeps.
struct MadeMode {
  mode_t current;
  mode_t inherited = 0;
};

// Gives the open copy fd, at rel and of mode made, the owner (where
// permitted), mode, extended attributes, ACLs and times of the open original
// from, as mv does with libattr and libacl: the attributes that
// /etc/xattr.conf lets a copy keep, and those the copy's file system and our
// privileges allow. Without the owner, the set-user-ID and set-group-ID bits
// go, as mv drops them; a directory keeps a set-group-ID bit inherited from
// its parent, as mv keeps it.
bool keep_metadata(const CopyJob &job, int from, int fd, const std::string &rel,
                   const struct stat &st, MadeMode made);

// The same for a copy that is not opened, the entry name of dir just made:
// a symbolic link or a special file like st. Everything is set through a
// descriptor of the entry itself, never through its name, after checking
// that the name still leads to what this process made: another user who may
// write in dir may have put something else in its place.
bool keep_metadata_made(const CopyJob &job, int dir, const std::string &name,
                        const std::string &rel, const struct stat &st);

#endif
