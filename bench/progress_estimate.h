// The progress case of the benchmark: how near the progress bar and the
// time left come to the clock, by the fixed weights and by the rates learned.
#ifndef KORVELIN_BENCH_PROGRESS_ESTIMATE_H
#define KORVELIN_BENCH_PROGRESS_ESTIMATE_H

#include <string>

// Installs payloads of many small and of a few big files over an old home,
// renamed on one file system and copied across, with warm and with cold
// caches, recording each one's progress as it comes; replays the records
// through both estimates and prints, for each, the estimate's error after a
// fifth of the time and the largest gap between the bar and the share of
// the time gone. Smoke: tiny trees, one run each, times nothing. The places
// are the disk, a tmpfs and an ext4 image ("" where there is none). With
// KORVELIN_PROGRESS_TRACES naming a file of records printed before, it
// replays those instead.
void run_progress_cases(const std::string &disk, const std::string &tmpfs,
                        const std::string &ext4, bool smoke);

#endif
