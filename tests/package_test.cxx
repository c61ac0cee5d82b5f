// The shipped archive: scripts/package packs the standalone installer with a
// staged payload, and the archive, run as a user would, installs from a new
// directory beside itself and leaves only the user's files.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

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
// home, as typed into the chooser at its first opening; the archive's exit
// status, its output in *output.
int install(const ArchiveRun &run, const std::string &home, std::string *output) {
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
      press(d, chooser, {XK_Return});
    }
    for (int i = 0; i < 100 && shown_windows(d).size() > 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    click(d, main, 37, 84);   // the terms box
    click(d, main, 160, 122); // Install
    if (Window question = await_new_dialog(d, {main}, &name)) {
      press(d, question, {XK_Return}); // Yes
      if (Window alert = await_new_dialog(d, {main, question}, &name, 60)) {
        // The alert that ends an installation ignores keys in its first half second.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        press(d, alert, {XK_Escape});
      }
    }
  }
  int status = wait_status(pid, 60);
  XCloseDisplay(d);
  *output = read_file(log);
  return status;
}

const Names kInstalled = {"k", "public", "system", "update"};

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
    ArchiveRun run{{archive}, {"HOME=" + outside, "TMPDIR=" + tmp}, outside, mode_t(mask)};
    ASSERT_EQ(install(run, outside + "/home", &output), 0) << output;
    EXPECT_EQ(entries(outside + "/home"), kInstalled) << output;
    struct stat st;
    ASSERT_EQ(stat((outside + "/home").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(mode)) << "umask " << mask;
    EXPECT_EQ(entries(archive_dir), Names{"korvelin.run"}) << output;
    EXPECT_EQ(entries(tmp), Names{}) << output;
  }
}

TEST(Package, KeepsAHomeTypedAsABareName) {
  std::string archive = demo_archive();
  std::string archive_dir = archive.substr(0, archive.rfind('/'));
  for (bool noexec : {false, true}) {
    std::string tmp = fresh_dir("tmp"), outside = fresh_dir("outside"), output;
    if (noexec) {
      ASSERT_TRUE(mount_tmpfs_with(tmp, MS_NOEXEC, "64m"));
    }
    ArchiveRun run{{archive}, {"HOME=" + outside, "TMPDIR=" + tmp}, outside};
    ASSERT_EQ(install(run, "home", &output), 0) << output;
    std::string place = archive_dir + "/KORVELIN-installer";
    EXPECT_EQ(entries(archive_dir), (Names{"KORVELIN-installer", "korvelin.run"})) << output;
    EXPECT_EQ(entries(place), Names{"home"}) << output;
    EXPECT_EQ(entries(place + "/home"), kInstalled);
    EXPECT_EQ(read_file(place + "/home/system/system.dat"), "system files\n");
    EXPECT_EQ(read_file(place + "/home/public/public.dat"), "public files\n");
    EXPECT_NE(output.find("kept " + place + ": it holds what the installation left there: home"),
              std::string::npos)
        << output;
    EXPECT_EQ(entries(tmp), Names{}) << "noexec " << noexec;
    if (noexec)
      umount(tmp.c_str());
    // The next run takes a new place beside the first.
    std::string moved = outside + "/home-" + std::to_string(noexec);
    ASSERT_EQ(rename((place + "/home").c_str(), moved.c_str()), 0);
    ASSERT_EQ(rmdir(place.c_str()), 0);
  }
}

TEST(Package, RefusesATmpdirTooSmallToExtract) {
  std::string archive = demo_archive();
  std::string archive_dir = archive.substr(0, archive.rfind('/'));
  std::string tmp = fresh_dir("tmp"), outside = fresh_dir("outside");
  ASSERT_TRUE(mount_tmpfs_with(tmp, 0, "256k"));
  std::string log = fresh_dir("log") + "/output";
  ArchiveRun run{{archive}, {"HOME=" + outside, "TMPDIR=" + tmp}, outside};
  EXPECT_NE(wait_status(start(run, log), 60), 0);
  std::string output = read_file(log);
  // Where, how much room there is and how much the archive needs.
  size_t where = output.find("Not enough space left in " + tmp + " (");
  EXPECT_NE(where, std::string::npos) << output;
  EXPECT_NE(output.find(" KB) to decompress " + archive + " (", where), std::string::npos)
      << output;
  EXPECT_NE(output.find("Consider setting TMPDIR to a directory with more free space."),
            std::string::npos)
      << output;
  EXPECT_EQ(entries(tmp), Names{});
  EXPECT_EQ(entries(archive_dir), Names{"korvelin.run"});
  EXPECT_EQ(entries(outside), Names{});
  umount(tmp.c_str());
}

TEST(Package, RunsFromTheCacheWhereTheArchivesDirectoryIsNoexec) {
  std::string archive_dir = fresh_dir("noexec");
  ASSERT_TRUE(mount_tmpfs_with(archive_dir, MS_NOEXEC, "64m"));
  std::string archive = demo_archive(archive_dir);
  std::string tmp = fresh_dir("tmp"), outside = fresh_dir("outside"), cache = fresh_dir("cache");
  ArchiveRun run{{"/bin/sh", archive},
                 {"HOME=" + outside, "TMPDIR=" + tmp, "XDG_CACHE_HOME=" + cache},
                 outside};
  std::string output;
  ASSERT_EQ(install(run, outside + "/home", &output), 0) << output;
  EXPECT_EQ(entries(outside + "/home"), kInstalled);
  EXPECT_NE(output.find("KORVELIN installer: the installer cannot run beside the archive (" +
                        archive_dir +
                        "/KORVELIN-installer: programs may not run there (a noexec mount)), "
                        "so it runs in " + cache + "/KORVELIN-installer"),
            std::string::npos)
      << output;
  EXPECT_EQ(entries(cache), Names{});
  EXPECT_EQ(entries(archive_dir), Names{"korvelin.run"});
  EXPECT_EQ(entries(tmp), Names{});
  umount(archive_dir.c_str());
}

TEST(Package, RefusesWhereNoDirectoryRunsPrograms) {
  std::string archive_dir = fresh_dir("noexec");
  ASSERT_TRUE(mount_tmpfs_with(archive_dir, MS_NOEXEC, "64m"));
  std::string archive = demo_archive(archive_dir);
  std::string tmp = fresh_dir("tmp"), cache = archive_dir + "/cache";
  std::string runtime = archive_dir + "/runtime";
  mkdir(runtime.c_str(), 0700);
  std::string log = fresh_dir("log") + "/output";
  ArchiveRun run{{"/bin/sh", archive},
                 {"HOME=" + archive_dir, "TMPDIR=" + tmp, "XDG_CACHE_HOME=" + cache,
                  "XDG_RUNTIME_DIR=" + runtime},
                 tmp};
  EXPECT_EQ(wait_status(start(run, log), 60), 1);
  std::string output = read_file(log);
  std::string noexec = "/KORVELIN-installer: programs may not run there (a noexec mount)\n";
  EXPECT_NE(output.find("KORVELIN installer: nowhere to run the installer from:\n  " +
                        archive_dir + noexec + "  " + cache + noexec + "  " + runtime + noexec +
                        "Copy the archive to a directory where programs may run"),
            std::string::npos)
      << output;
  EXPECT_EQ(entries(archive_dir), (Names{"cache", "korvelin.run", "runtime"}));
  EXPECT_EQ(entries(cache), Names{});
  EXPECT_EQ(entries(runtime), Names{});
  EXPECT_EQ(entries(tmp), Names{});
  umount(archive_dir.c_str());
}

TEST(Package, RemovesOnlyWhatIsUnchangedWhenInterrupted) {
  std::string archive = demo_archive();
  std::string archive_dir = archive.substr(0, archive.rfind('/'));
  std::string place = archive_dir + "/KORVELIN-installer";
  for (bool change : {false, true}) {
    std::string tmp = fresh_dir("tmp"), outside = fresh_dir("outside");
    std::string log = fresh_dir("log") + "/output";
    Display *d = XOpenDisplay(start_x_server().c_str());
    ASSERT_TRUE(d);
    // In a session of its own, whose process group gets the signal, as a
    // terminal's ^C reaches every process of its foreground job.
    ArchiveRun run{{"/usr/bin/setsid", archive}, {"HOME=" + outside, "TMPDIR=" + tmp}, outside};
    pid_t pid = start(run, log);
    ASSERT_TRUE(await_new_window(d, {}, nullptr, 120)) << read_file(log);
    XCloseDisplay(d);
    if (change)
      write_file(place + "/_1/public.dat", "changed by the user\n");
    kill(-pid, SIGINT);
    EXPECT_NE(wait_status(pid, 60), 0);
    std::string output = read_file(log);
    EXPECT_EQ(entries(tmp), Names{}) << output;
    if (!change) {
      EXPECT_EQ(entries(archive_dir), Names{"korvelin.run"}) << output;
      continue;
    }
    EXPECT_EQ(entries(place), Names{"_1"}) << output;
    EXPECT_EQ(read_file(place + "/_1/public.dat"), "changed by the user\n");
    EXPECT_NE(output.find("kept _1 in " + place + ": changed since the archive made it"),
              std::string::npos)
        << output;
  }
}

} // namespace
