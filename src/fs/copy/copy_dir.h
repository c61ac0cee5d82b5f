// A directory's copy begun: its source opened and its copy made and opened,
// at every level of a tree's copy alike.
#ifndef KORVELIN_COPY_DIR_H
#define KORVELIN_COPY_DIR_H

#include <sys/stat.h>

#include "copy_job.h"
#include "copy_step.h"
#include "fd.h"

// Opens the source directory of step and takes its status as opened into
// step; closed on failure, which job records.
Fd open_source_dir(const CopyJob &job, CopyStep *step);

// Makes the copy of the directory of step, of the status step holds, and
// opens it, checking that what is open is ours: another user who may write
// in the copy's parent may have put a directory of theirs in its place.
// made is the copy's status; closed on failure, which job records.
Fd make_dir(const CopyJob &job, const CopyStep &step, struct stat *made);

#endif
