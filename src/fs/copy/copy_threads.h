// A copy of a tree's top directory on several threads, one a core: its
// subdirectories are shared out, each copied whole by the thread that takes
// it. The calling thread takes its share too and alone tells the progress,
// so that whoever shows it needs no lock.
#ifndef KORVELIN_COPY_THREADS_H
#define KORVELIN_COPY_THREADS_H

#include <functional>
#include <string>
#include <vector>

#include "copy_job.h"

// Copies the entries names of the open directory from into the open to,
// whose path below the copy's parent is rel, as one thread's walk for job.
using CopyNames = std::function<bool(const CopyJob &job, int from, int to, const std::string &rel,
                                     const std::vector<std::string> &names)>;

// How many threads a copy uses: one a core this process may run on, at most
// four, and one alone where the process may open few descriptors.
int copy_threads();

// Copies everything inside the open directory from into the open to on up
// to threads threads, each walking with copy_names; job must have shared
// set. The first failure stops every thread and is the one job records;
// every thread has ended when this returns.
bool copy_on_threads(const CopyJob &job, int from, int to, const std::string &rel,
                     const CopyNames &copy_names, int threads);

#endif
