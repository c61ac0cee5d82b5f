// Removing the source of a copy once the copy has the home's place.
#include "source_removal.h"

#include "move.h"

std::string remove_source_of_copy(const At &source, const Copied &copied,
                                  const Advance &advance, bool set_aside) {
  Leftover leftover;
  std::string why;
  Move move{&why, advance, &leftover};
  bool left_whole = false;
  if (set_aside ? remove_set_aside_source(source, copied, move)
                : remove_copied_source(source, copied, move, &left_whole))
    return "";
  if (left_whole) // it may hold what was added while it was copied
    return "\n" + why + "; it was left as it is.";
  if (leftover.path.empty())
    return "";
  if (leftover.holds_uncopied)
    return "\n" + leftover.path + " holds what was added to the source while it was copied, "
           "which no copy has; keep it.";
  return "\n" + leftover.path + " is what remains of the source after it was copied whole (" +
         why + "); you may delete it.";
}
