// The checks an installation passes before it touches anything.
#ifndef KORVELIN_PREFLIGHT_H
#define KORVELIN_PREFLIGHT_H

#include <functional>
#include <string>
#include <vector>

#include "layout.h"
#include "survey.h"

// Why installing into home must not start, or "" when it may: a control
// character in the path, too long a path (in bytes), a staged payload that
// is not whole (saying where a whole copy is) or holds a mount point, a home
// whose removal would destroy the payload, the working directory, the root
// or the user's home, a home that is or holds a mount point, one that
// cannot be made in its parent, or a payload that clearly will not fit
// there, by its bytes or by the entries (inodes) the installation makes.
// The trees are walked into survey, renewed where it was taken before (a
// fresh one where null), for the question and the work to use. Where
// stopped says so during the walks, it refuses: the checks were stopped.
std::string install_refusal(const Home_Path &home, Survey *survey = nullptr,
                            const std::function<bool()> &stopped = {});

// Whether the old home at home must be removed before the new installation
// is made: the copies the payload needs on its file system, or the entries
// the installation makes there, do not fit beside it (the checks refuse
// where they do not fit even without it), as survey walked the payload (the
// payload walked anew where null).
bool old_home_goes_first(const Home_Path &home, const Survey *survey = nullptr);

// A directory that replacing a home must never destroy, by identity, and
// how messages name it.
struct Protected_Place {
  Identity id;
  std::string name;
};

// The places replacing a home must never destroy, as they are now: the
// working directory, what each staged entry leads to, the user's home
// directory; cwd is the working directory as messages show it.
std::vector<Protected_Place> protected_places(const std::string &cwd);

// Why home cannot be installed to because a control character is in its
// path, saying which and where; "" when it holds none.
std::string control_refusal(const std::string &home);

#endif
