// How the file-system work reports its progress, with no tie to any display.
#ifndef KORVELIN_PROGRESS_H
#define KORVELIN_PROGRESS_H

#include <cstdint>
#include <functional>
#include <string>

// Called with the units of work just done and the entries finished among
// them. A copied byte is one unit; an entry copied or removed is
// kEntryUnits, about what it costs next to bytes.
using Advance = std::function<void(uint64_t units, uint64_t entries)>;
const uint64_t kEntryUnits = 65536;

// Whoever shows an installation's progress; every member may be left empty.
struct Progress {
  // The whole work in units, counted before the first step.
  std::function<void(uint64_t total)> begin;
  // A step begins: what it does, in words, the path it works on, and the
  // entries it goes through, 0 when it goes through none one by one.
  std::function<void(const std::string &what, const std::string &path, uint64_t entries)> step;
  Advance advance;
  // Asked before each entry while the work can still be undone: true once
  // the user asked to stop. It may be asked from the copy's threads.
  std::function<bool()> stopped;
  // The new installation has taken the home's place: from here on the work
  // can no longer be stopped, and stopped is not asked again.
  std::function<void()> committed;
};

#endif
