// What an installation would delete at its home, told before it starts.
#include "home_contents.h"

#include <sys/stat.h>

#include <vector>

#include "layout.h"

namespace {

// What a directory holds, as the walk read it: its top's entries counted as
// they were read, and the first few kept, enough to tell an earlier
// installation. A listing that failed part way counts what it read, and is
// no earlier installation.
Home_Contents directory_contents(const Tree_Measure &tree) {
  if (tree.error != 0 && tree.listed == 0)
    return {Home_Contents::kEntries, -1};
  if (tree.listed == 0)
    return {Home_Contents::kEmpty, 0};
  std::vector<Home_Entry> first;
  for (const auto &[name, regular_file] : tree.first)
    first.push_back({name, regular_file});
  if (tree.error == 0 && tree.listed <= long(kEarlierInstallationEntries) &&
      is_earlier_installation(first))
    return {Home_Contents::kEarlierInstallation, 0};
  return {Home_Contents::kEntries, tree.listed, tree.removal.removed - 1, tree.move_across.bytes};
}

} // namespace

Home_Contents home_contents(const Home_Walk &home) {
  const Tree_Measure &tree = home.tree;
  if (!tree.exists)
    return {Home_Contents::kNothing, 0};
  if (S_ISLNK(tree.top.st_mode))
    return {!home.leads_somewhere ? Home_Contents::kLinkToNothing
            : home.leads_to_dir   ? Home_Contents::kLinkToDirectory
                                  : Home_Contents::kLinkToOther,
            0};
  if (!S_ISDIR(tree.top.st_mode))
    return {Home_Contents::kNotDirectory, 0};
  return directory_contents(tree);
}

Home_Contents home_contents(const std::string &home) { return home_contents(walk_home(home)); }
