// Tilde expansion, against a password database of two users, and against
// the process's own.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "tilde.h"

namespace {

// Homes of the process's own user (the empty name), of ann and of nobody,
// whose home is empty.
std::optional<std::string> two_users(const std::string &user) {
  // Asked for only where the name has no user part and HOME is null or empty, as in "~/kv" with
  // HOME "".
  if (user.empty())
    return "/home/self";
  if (user == "ann")
    return "/home/ann";
  if (user == "nobody")
    return "";
  // The user part runs to the first slash, so "~ann kv/x" asks for "ann kv" and "~~/x" for "~":
  // neither has an entry, and the name stays.
  return std::nullopt;
}

TEST(Tilde, ExpandsALeadingTildeAsTheShellDoes) {
  struct Case {
    const char *name;
    // Null stands for HOME unset, "" for HOME set but empty.
    const char *home_variable;
    std::string expanded;
  } cases[] = {
      {"~", "/h", "/h"},
      {"~/", "/h", "/h/"},
      {"~/kv", "/h", "/h/kv"},
      {"~/kv/~/x", "/h", "/h/kv/~/x"},
      {"~/kv", "/h/", "/h//kv"},
      {"~/kv", nullptr, "/home/self/kv"}, // HOME unset: the password database
      {"~/kv", "", "/home/self/kv"},
      {"~ann", "/h", "/home/ann"},
      {"~ann/kv", "/h", "/home/ann/kv"},
      {"~ann/", nullptr, "/home/ann/"},
      {"~nosuchuser/kv", "/h", "~nosuchuser/kv"},
      {"~nosuchuser", "/h", "~nosuchuser"},
      {"~nobody/kv", "/h", "~nobody/kv"}, // an empty home
      {"~ann kv/x", "/h", "~ann kv/x"},
      {"~~/x", "/h", "~~/x"},
      {"kv/~", "/h", "kv/~"},
      {"kv~/x", "/h", "kv~/x"},
      {"/opt/~/kv", "/h", "/opt/~/kv"},
      {" ~/kv", "/h", " ~/kv"},
      {"", "/h", ""},
  };
  for (auto &c : cases)
    EXPECT_EQ(tilde_expanded(c.name, {c.home_variable, two_users}), c.expanded)
        << c.name << " with HOME " << (c.home_variable ? c.home_variable : "unset");
}

TEST(Tilde, AUserWithoutAHomeLeavesTheTilde) {
  auto nobody = [](const std::string &) { return std::optional<std::string>(); };
  // The cast gives both elements one type; from a bare nullptr and "" the list's type could not be
  // deduced.
  for (const char *home_variable : {static_cast<const char *>(nullptr), ""})
    EXPECT_EQ(tilde_expanded("~/kv", {home_variable, nobody}), "~/kv");
}

TEST(Tilde, TheProcessHasHomesFromItsEnvironmentAndThePasswordDatabase) {
  // The entry lies in static storage that the getpwnam call below may overwrite, so self is read
  // before it.
  passwd *self = getpwuid(getuid());
  ASSERT_NE(self, nullptr);
  Tilde_Homes homes = process_homes();
  // This compares pointers, not text: process_homes hands on what getenv returns, and null equals
  // null where HOME is unset.
  EXPECT_EQ(homes.home_variable, std::getenv("HOME"));
  // The empty name is looked up by user ID, the next one by login name.
  EXPECT_EQ(homes.user_home(""), std::string(self->pw_dir));
  EXPECT_EQ(homes.user_home(self->pw_name), std::string(self->pw_dir));
  EXPECT_EQ(homes.user_home("root"), std::string(getpwnam("root")->pw_dir));
  EXPECT_EQ(homes.user_home("nosuchuser"), std::nullopt);
}

} // namespace
