// The record of one pass over an installation's places. A walk of a large
// tree takes seconds from a cold cache, so each is taken once, and again
// only where the entry walked says it may have changed: what is mounted
// below a place the checks look up each time, and refuse.
#include "survey.h"

#include <fcntl.h>
#include <unistd.h>

#include "fd.h"
#include "mounts.h"
#include "shown_path.h"

namespace {

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The stamp of the entry name of the open directory dir.
Stamp stamp_of(int dir, const char *name) {
  Stamp stamp;
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
    stamp.link = identity_of(st);
  if (!mount_of(dir, name, &stamp.mount))
    stamp.mount = 0;
  if (fstatat(dir, name, &st, 0) == 0) {
    stamp.real = identity_of(st);
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
  }
  return stamp;
}

// Where the home is looked at: its parent and its last name there, or the
// path itself where its last name leads elsewhere.
struct Home_Place {
  Fd dir{-1};
  const char *name;
};

Home_Place home_place(const Home_Path &home) {
  if (!home.made_in_parent())
    return {Fd(AT_FDCWD), home.path.c_str()};
  return {Fd(open(home.parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), home.name.c_str()};
}

// Walks the home at place.
Home_Walk walk_home_at(const Home_Path &home, const Home_Place &place,
                       const std::function<bool()> &stopped = {}) {
  Home_Walk walk;
  walk.tree = measure_tree(place.dir.fd, place.name, home.path, false, kEarlierInstallationEntries,
                           stopped);
  struct stat target;
  walk.leads_somewhere = fstatat(place.dir.fd, place.name, &target, 0) == 0;
  walk.leads_to_dir = walk.leads_somewhere && S_ISDIR(target.st_mode);
  return walk;
}

// Walks the staged entry i into survey: itself, and what it leads to where
// it is a link to a directory.
void survey_staged(int i, const std::string &cwd, Survey *survey,
                   const std::function<bool()> &stopped) {
  const char *entry = kPayload[i].staged;
  std::string path = cwd + "/" + entry;
  survey->staged[i] = measure_tree(AT_FDCWD, entry, path, false, 0, stopped);
  const Tree_Measure &it = survey->staged[i];
  if (!it.exists || !S_ISLNK(it.top.st_mode)) {
    survey->staged_below[i] = it.directories;
    return;
  }
  struct stat target;
  survey->staged_below[i].clear();
  if (stat(entry, &target) == 0 && S_ISDIR(target.st_mode))
    survey->staged_below[i] = measure_tree(AT_FDCWD, entry, path, true, 0, stopped).directories;
}

} // namespace

Home_Walk walk_home(const Home_Path &home) { return walk_home_at(home, home_place(home)); }

bool Stamp::operator==(const Stamp &other) const {
  return link == other.link && real == other.real && mount == other.mount &&
         same_time(modified, other.modified) &&
         same_time(changed, other.changed);
}

void renew_survey(const Home_Path &home, Survey *survey, const std::function<bool()> &stopped) {
  bool all = !survey->taken || survey->home_path != home.path;
  std::string here = real_cwd();
  Home_Place place = home_place(home);
  // Each stamp is taken before its walk: a change during the walk shows next time.
  if (Stamp now = stamp_of(place.dir.fd, place.name); all || now != survey->home_stamp) {
    survey->home_stamp = now;
    survey->home = walk_home_at(home, place, stopped);
  }
  for (int i = 0; i < kPayloadSize; ++i)
    if (Stamp now = stamp_of(AT_FDCWD, kPayload[i].staged);
        all || now != survey->staged_stamp[i]) {
      survey->staged_stamp[i] = now;
      survey_staged(i, here, survey, stopped);
    }
  survey->stopped = stopped && stopped();
  survey->taken = !survey->stopped;
  survey->home_path = home.path;
}
