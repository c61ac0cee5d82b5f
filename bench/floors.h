// The floors the benchmark measures the installer against: the fastest
// small programs that end with the same trees, keeping what mv keeps of the
// benchmark's trees (modes, owners, ns times, symbolic and hard links, data)
// and nothing more, without the installer's checks and messages.
#ifndef KORVELIN_BENCH_FLOORS_H
#define KORVELIN_BENCH_FLOORS_H

#include <string>

// Copies the tree from to the new path to with two threads that share its
// directories; a file goes by sendfile, made with its final mode.
void floor_copy(const std::string &from, const std::string &to);

// Copies the tree from to the new path to with two threads, each taking
// every other entry of the top directory and copying it alone, depth first:
// a file is opened, its data sent by sendfile, given its final mode and
// times and closed. Hard links are kept within each thread's share.
void floor_copy_split(const std::string &from, const std::string &to);

// Removes the tree at path: its files unlinked by 64 threads at once, then
// its directories, deepest first.
void floor_remove_threads(const std::string &path);

// The same with the files unlinked through io_uring, 64 in flight.
void floor_remove_uring(const std::string &path);

// Removes the tree at path one entry at a time, each as it is read.
void floor_remove_plain(const std::string &path);

// An installation as the fewest calls that do the same safe job: the new
// home made beside the old one at home, the staged entries _0, _1, _2 of
// the directory work copied into it (across file systems) or renamed, the
// launcher written as k with the text launcher; with flush, the destination
// file system synced (where anything was copied) and the changed
// directories fsynced; the two homes exchanged by renameat2; then the copied
// sources and the old home removed by remove.
void floor_install(const std::string &work, const std::string &home, const std::string &launcher,
                   void (*remove)(const std::string &path), bool flush);

// Writes text as the new file path with mode 755; fsynced with flush.
void floor_write_launcher(const std::string &path, const std::string &text, bool flush);

#endif
