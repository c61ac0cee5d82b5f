// The shipped archive: scripts/package packs the standalone installer with a
// staged payload, and the archive, run as a user would, checks what it needs
// before it extracts anything, extracts into a hidden directory of its own
// where it was started, takes a home typed as a bare name as relative to
// that directory, and leaves only the user's files.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "harness.h"
#include "x_input.h"

namespace {

using Names = std::vector<std::string>;

// Starts argv with env in cwd, its standard output and error going to the
// file output.
pid_t spawn_logged(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                   const std::string &cwd, const std::string &output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  return spawn(argv, env, cwd, &actions);
}

// Packs payload into the archive file archive with scripts/package and the
// standalone installer under test; its exit status, its output in *output.
int package(const std::string &payload, const std::string &archive, std::string *output) {
  std::string log = fresh_dir("package-log") + "/output";
  pid_t pid = spawn_logged({"/bin/sh", PACKAGE_SCRIPT, payload, archive},
                           {"PATH=/usr/bin:/bin", "TMPDIR=/tmp",
                            std::string("KORVELIN_INSTALLER=") + INSTALLER_PATH},
                           "", log);
  int status = wait_status(pid, 120);
  *output = read_file(log);
  return status;
}

// The archive of the test payload, packed into a fresh directory (or into dir).
std::string demo_archive(std::string dir = "") {
  std::string payload = fresh_dir("payload");
  stage_payload(payload);
  if (dir.empty())
    dir = fresh_dir("archive");
  std::string archive = dir + "/korvelin.run", output;
  EXPECT_EQ(package(payload, archive, &output), 0) << output;
  return archive;
}

// One run of the archive, as a user starts it from a terminal.
struct ArchiveRun {
  std::vector<std::string> argv;  // the archive, or sh and the archive
  std::vector<std::string> env;   // besides DISPLAY and PATH
  std::string cwd;
  mode_t umask = 022;
};

pid_t start(const ArchiveRun &run, const std::string &output) {
  std::vector<std::string> env = run.env;
  env.push_back("DISPLAY=" + start_x_server());
  env.push_back("PATH=/usr/bin:/bin");
  mode_t old = umask(run.umask);
  pid_t pid = spawn_logged(run.argv, env, run.cwd, output);
  umask(old);
  return pid;
}

// Starts the archive and drives its installer through an installation into
// home, as typed into the chooser at its first opening and taken with
// returns presses of Return (a directory that exists takes two: the first
// opens it); the archive's exit status, its output in *output.
int install(const ArchiveRun &run, const std::string &home, std::string *output,
            int returns = 1) {
  std::string log = fresh_dir("archive-log") + "/output";
  Display *d = XOpenDisplay(start_x_server().c_str());
  if (!d)
    return -1;
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; }); // windows may go any time
  pid_t pid = start(run, log);
  std::string name;
  Window main = await_new_window(d, {}, &name, 120);
  if (main) {
    click(d, main, 50, 37); // Home
    if (Window chooser = await_new_window(d, {main}, &name)) {
      paste(d, chooser, home);
      for (int i = 0; i < returns; ++i)
        press(d, chooser, {XK_Return});
    }
    for (int i = 0; i < 100 && shown_windows(d).size() > 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    click(d, main, 37, 84);   // the terms box
    click(d, main, 160, 122); // Install
    if (Window question = await_new_dialog(d, {main}, &name)) {
      answer(d, question, XK_Return); // Yes
      if (Window alert = await_new_dialog(d, {main, question}, &name, 60))
        answer(d, alert, XK_Escape);
    }
  }
  int status = wait_status(pid, 60);
  XCloseDisplay(d);
  *output = read_file(log);
  return status;
}

const Names kInstalled = {"k", "public", "system", "update"};

// The place the running archive extracted into in dir: its one entry named
// as the archive names its places ("" while there is none).
std::string place_in(const std::string &dir) {
  for (const std::string &name : entries(dir))
    if (name.rfind(".KORVELIN-installer.", 0) == 0)
      return dir + "/" + name;
  return "";
}

// Watches directories for entries made or moved in, from now on.
struct Creations {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  explicit Creations(const Names &dirs) {
    for (const std::string &dir : dirs)
      inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~Creations() { close(fd); }
  // The names made so far; the kernel queues each as it is made.
  Names made() const {
    Names names;
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
      for (char *at = buffer; at < buffer + got;) {
        auto *event = reinterpret_cast<inotify_event *>(at);
        names.push_back(event->len ? event->name : "?");
        at += sizeof *event + event->len;
      }
    return names;
  }
};

TEST(Package, RefusesAPayloadThatIsNotWhole) {
  struct Case {
    const char *what;
    std::vector<const char *> dirs;
    const char *missing;
  };
  for (const Case &c : {Case{"no _1", {"_0", "_2"}, "no directory _1."},
                        Case{"nothing", {}, "no directory _0 _1 _2."}}) {
    std::string payload = fresh_dir("payload");
    for (const char *dir : c.dirs) mkdir((payload + "/" + dir).c_str(), 0755);
    std::string archive = fresh_dir("archive") + "/korvelin.run", output;
    EXPECT_NE(package(payload, archive, &output), 0) << c.what;
    EXPECT_NE(output.find(payload + " does not hold the whole staged payload: " + c.missing),
              std::string::npos)
        << c.what << ": " << output;
    EXPECT_NE(output.find("Stage the payload's three directories _0, _1 and _2"),
              std::string::npos)
        << output;
    EXPECT_EQ(entries(archive + "/.."), Names{}) << c.what;
  }
}

TEST(Package, InstallsWithTheUsersUmask) {
  std::string archive = demo_archive();
  std::string archive_dir = archive.substr(0, archive.rfind('/'));
  for (auto [mask, mode] : {std::pair{022, 0755}, std::pair{002, 0775}}) {
    std::string tmp = fresh_dir("tmp"), outside = fresh_dir("outside"), output;
    std::string user = fresh_dir("user"); // the toolkit keeps its settings there
    ArchiveRun run{{archive}, {"HOME=" + user, "TMPDIR=" + tmp}, outside, mode_t(mask)};
    ASSERT_EQ(install(run, outside + "/home", &output), 0) << output;
    EXPECT_EQ(entries(outside + "/home"), kInstalled) << output;
    EXPECT_EQ(entries(outside), Names{"home"}) << output;
    struct stat st;
    ASSERT_EQ(stat((outside + "/home").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(mode)) << "umask " << mask;
    EXPECT_EQ(entries(archive_dir), Names{"korvelin.run"}) << output;
    EXPECT_EQ(entries(tmp), Names{}) << output;
  }
}

TEST(Package, FindsAHomeTypedAsABareNameAgain) {
  // Started where it lies, as a file manager starts it.
  std::string start_dir = fresh_dir("downloads");
  std::string archive = demo_archive(start_dir);
  std::string tmp = fresh_dir("tmp"), user = fresh_dir("user"), output;
  ArchiveRun run{{archive}, {"HOME=" + user, "TMPDIR=" + tmp}, start_dir};
  ASSERT_EQ(install(run, "home", &output), 0) << output;
  EXPECT_EQ(entries(start_dir), (Names{"home", "korvelin.run"})) << output;
  EXPECT_EQ(entries(start_dir + "/home"), kInstalled);
  EXPECT_EQ(read_file(start_dir + "/home/public/public.dat"), "public files\n");
  write_file(start_dir + "/home/system/system.dat", "from the first run\n");
  // The same name again is the earlier installation, which the new one
  // replaces: Return takes the question's default, Yes, which a home that
  // holds anything else would have as No.
  ASSERT_EQ(install(run, "home", &output, 2), 0) << output;
  EXPECT_EQ(entries(start_dir), (Names{"home", "korvelin.run"})) << output;
  EXPECT_EQ(entries(start_dir + "/home"), kInstalled);
  EXPECT_EQ(read_file(start_dir + "/home/system/system.dat"), "system files\n");
  EXPECT_EQ(entries(tmp), Names{});
}

TEST(Package, InstallsABareNameInANoexecStartDirectory) {
  std::string start_dir = fresh_dir("noexec");
  ASSERT_TRUE(mount_tmpfs_with(start_dir, MS_NOEXEC, "64m"));
  std::string archive = demo_archive(start_dir);
  std::string tmp = fresh_dir("tmp"), user = fresh_dir("user"), cache = fresh_dir("cache");
  std::string runtime = fresh_dir("runtime");
  ArchiveRun run{{"/bin/sh", archive},
                 {"HOME=" + user, "TMPDIR=" + tmp, "XDG_CACHE_HOME=" + cache,
                  "XDG_RUNTIME_DIR=" + runtime},
                 start_dir};
  std::string output;
  ASSERT_EQ(install(run, "home", &output), 0) << output;
  EXPECT_EQ(entries(start_dir), (Names{"home", "korvelin.run"})) << output;
  EXPECT_EQ(entries(start_dir + "/home"), kInstalled);
  EXPECT_EQ(read_file(start_dir + "/home/system/system.dat"), "system files\n");
  EXPECT_EQ(entries(cache), Names{});
  EXPECT_EQ(entries(runtime), Names{});
  EXPECT_EQ(entries(tmp), Names{});
  umount(start_dir.c_str());
}

TEST(Package, ExtractsNothingWithoutADisplay) {
  std::string archive = demo_archive();
  std::string archive_dir = archive.substr(0, archive.rfind('/'));
  const std::string end = "; start it from a desktop session\n";
  struct Case {
    std::vector<std::string> display;
    std::string says;
  } cases[] = {
      {{}, ": DISPLAY is not set"},
      {{"DISPLAY=:99999"}, " \":99999\": no X server listens there"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.says);
    std::string tmp = fresh_dir("tmp"), start_dir = fresh_dir("start"), user = fresh_dir("user");
    std::string runtime = fresh_dir("runtime"), log = fresh_dir("log") + "/output";
    Creations creations({tmp, start_dir, user, runtime, archive_dir});
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + user, "TMPDIR=" + tmp,
                                    "XDG_RUNTIME_DIR=" + runtime};
    env.insert(env.end(), c.display.begin(), c.display.end());
    EXPECT_EQ(wait_status(spawn_logged({archive}, env, start_dir, log), 60), 1);
    EXPECT_EQ(read_file(log),
              "KORVELIN installer: cannot open the X display" + c.says + end);
    EXPECT_EQ(creations.made(), Names{});
  }
}

TEST(Package, CheckSaysWhatItCheckedOrThatTheArchiveIsDamaged) {
  std::string archive = demo_archive();
  std::string dir = archive.substr(0, archive.rfind('/'));
  std::string whole = read_file(archive);
  std::string cut = dir + "/cut.run", altered = dir + "/altered.run";
  write_file(cut, whole.substr(0, whole.size() - 100));
  std::string changed = whole;
  changed[changed.size() - 50] ^= 1;
  write_file(altered, changed);
  struct Case {
    std::string archive;
    int status;
    std::string says;
  } cases[] = {
      {archive, 0, archive + " is whole: its size and SHA-256 checksum match what it was packed with.\n"},
      {cut, 2, cut + " is damaged: it is " + std::to_string(whole.size() - 100) +
                   " bytes long, not the " + std::to_string(whole.size()) +
                   " bytes it was packed as. Download it again.\n"},
      {altered, 2, altered + " is damaged: its SHA-256 checksum is not the one it was packed "
                             "with. Download it again.\n"},
  };
  for (const Case &c : cases) {
    std::string log = fresh_dir("log") + "/output";
    EXPECT_EQ(wait_status(spawn_logged({"/bin/sh", c.archive, "--check"}, {"PATH=/usr/bin:/bin"},
                                       dir, log),
                          60),
              c.status);
    std::string output = read_file(log);
    // After the progress, on a line of its own in a terminal: only what was checked.
    size_t said = output.rfind("KORVELIN installer: ");
    ASSERT_NE(said, std::string::npos) << output;
    EXPECT_EQ(output.substr(said), "KORVELIN installer: " + c.says);
    EXPECT_EQ(output.substr(0, said).find_first_not_of("0123456789% \b\r"), std::string::npos)
        << output;
  }
}

TEST(Package, RefusesWhereNoDirectoryHasRoomToExtract) {
  std::string archive = demo_archive();
  std::string archive_dir = archive.substr(0, archive.rfind('/'));
  std::string tmp = fresh_dir("tmp"), start_dir = fresh_dir("start"), user = fresh_dir("user");
  ASSERT_TRUE(mount_tmpfs_with(tmp, 0, "256k"));
  ASSERT_TRUE(mount_tmpfs_with(start_dir, 0, "256k"));
  std::string log = fresh_dir("log") + "/output";
  ArchiveRun run{{archive}, {"HOME=" + user, "TMPDIR=" + tmp}, start_dir};
  EXPECT_EQ(wait_status(start(run, log), 60), 1);
  std::string output = read_file(log);
  // How much it needs, and where it looked and how much room there is.
  size_t where = output.find("KORVELIN installer: no room to unpack the installer and its files (");
  EXPECT_NE(where, std::string::npos) << output;
  where = output.find(" KB):\n  " + start_dir + ": ", where);
  EXPECT_NE(where, std::string::npos) << output;
  where = output.find(" KB free\n  " + tmp + ": ", where);
  EXPECT_NE(where, std::string::npos) << output;
  EXPECT_NE(output.find(" KB free\nStart the archive in a directory with room, or set TMPDIR to "
                        "one.\n",
                        where),
            std::string::npos)
      << output;
  EXPECT_EQ(entries(tmp), Names{});
  EXPECT_EQ(entries(start_dir), Names{});
  EXPECT_EQ(entries(archive_dir), Names{"korvelin.run"});
  EXPECT_EQ(entries(user), Names{});
  umount(tmp.c_str());
  umount(start_dir.c_str());
}

TEST(Package, RefusesWhereNoDirectoryRunsPrograms) {
  std::string start_dir = fresh_dir("noexec");
  ASSERT_TRUE(mount_tmpfs_with(start_dir, MS_NOEXEC, "64m"));
  std::string archive = demo_archive(start_dir);
  std::string tmp = start_dir + "/tmp", runtime = start_dir + "/runtime";
  mkdir(tmp.c_str(), 0700);
  mkdir(runtime.c_str(), 0700);
  std::string log = fresh_dir("log") + "/output";
  ArchiveRun run{{"/bin/sh", archive},
                 {"HOME=" + start_dir, "TMPDIR=" + tmp, "XDG_RUNTIME_DIR=" + runtime},
                 start_dir};
  EXPECT_EQ(wait_status(start(run, log), 60), 1);
  std::string output = read_file(log);
  std::string noexec = ": programs may not run there (a noexec mount)\n";
  EXPECT_EQ(output, "KORVELIN installer: nowhere to run the installer from:\n  " + start_dir +
                        noexec + "  " + runtime + noexec + "  " + tmp + noexec +
                        "Set TMPDIR to a directory where programs may run (one not mounted "
                        "noexec,\nthat you may write) and start the archive again.\n");
  EXPECT_EQ(entries(start_dir), (Names{"korvelin.run", "runtime", "tmp"}));
  EXPECT_EQ(entries(runtime), Names{});
  EXPECT_EQ(entries(tmp), Names{});
  umount(start_dir.c_str());
}

TEST(Package, RemovesWhatItExtractedWhenInterrupted) {
  std::string archive = demo_archive();
  std::string archive_dir = archive.substr(0, archive.rfind('/'));
  for (bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "with a file of the user's in the place" : "as it extracted it");
    std::string tmp = fresh_dir("tmp"), start_dir = fresh_dir("start"), user = fresh_dir("user");
    std::string log = fresh_dir("log") + "/output";
    Display *d = XOpenDisplay(start_x_server().c_str());
    ASSERT_TRUE(d);
    // In a session of its own, whose process group gets the signal, as a
    // terminal's ^C reaches every process of its foreground job.
    ArchiveRun run{{"/usr/bin/setsid", archive}, {"HOME=" + user, "TMPDIR=" + tmp}, start_dir};
    pid_t pid = start(run, log);
    ASSERT_TRUE(await_new_window(d, {}, nullptr, 120)) << read_file(log);
    XCloseDisplay(d);
    std::string place = place_in(start_dir);
    ASSERT_NE(place, "") << read_file(log);
    EXPECT_EQ(entries(place), (Names{"_0", "_1", "_2", "korvelin-installer", "run.sh"}));
    write_file(place + "/_1/public.dat", "changed by the user\n"); // goes with the rest
    if (foreign)
      write_file(place + "/notes", "the user's\n");
    kill(-pid, SIGINT);
    EXPECT_NE(wait_status(pid, 60), 0);
    std::string output = read_file(log);
    EXPECT_EQ(entries(tmp), Names{}) << output;
    EXPECT_EQ(entries(archive_dir), Names{"korvelin.run"}) << output;
    if (!foreign) {
      EXPECT_EQ(entries(start_dir), Names{}) << output;
      continue;
    }
    EXPECT_EQ(entries(place), Names{"notes"}) << output;
    EXPECT_NE(output.find("kept " + place + ": it holds what the archive did not put there: notes"),
              std::string::npos)
        << output;
  }
}

} // namespace
