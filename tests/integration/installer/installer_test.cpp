// The installer hand-off on real files: the update folder, the installer file, zip archives and
// what stays on disk after each outcome; the update folder moved away or changed by another user;
// and real installers started by the real launcher.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "brimvale/update/installer.hpp"
#include "brimvale/update/release.hpp"
#include "brimvale/update/temp_folder.hpp"
#include "installer_steps.hpp"
#include "platform/linux/private_folder_access.hpp"
#include "transom/platform/growing_bytes.hpp"
#include "transom/platform/process_launcher.hpp"

namespace brimvale::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file's content read through its folder's descriptor, as the start reaches it.
std::string read_in(const transom::platform::PrivateFolder& folder, const std::string& name) {
  const int fd = openat(transom::platform::PrivateFolderAccess::descriptor(folder), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::string("(cannot open: ") + std::strerror(errno) + ")";
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

void write_file(const fs::path& p, std::string_view content, fs::perms perms) {
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, perms);
}

// Every path below `root`, relative, folders with a trailing "/".
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  return out;
}

bool wait_for_file(const fs::path& p, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct Entry {
  std::string name;
  std::string content;
  bool symlink = false;
};

// A real zip archive made with libzip, as bytes.
std::vector<std::uint8_t> make_zip(const fs::path& scratch, const std::vector<Entry>& entries) {
  const fs::path file = scratch / "archive.zip";
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    EXPECT_GE(index, 0) << e.name << ": " << zip_strerror(z);
    if (e.symlink) zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  }
  EXPECT_EQ(zip_close(z), 0);
  auto content = read_file(file);
  fs::remove(file);
  return to_bytes(content);
}

class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/brimvale-installer-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    temp_ = root_ / "temp";
    fs::create_directories(temp_);
    system_.temp_folder = temp_;
    system_.start = [this](const FileToStart& file, const std::string& parameters) {
      starts_.push_back({file.path, parameters, cleanups_, file.folder != nullptr});
      if (file.folder != nullptr) started_content_ = read_in(*file.folder, file.name);
      return start_result_;
    };
    system_.exit = [this] { ++exits_; };
  }
  void TearDown() override { fs::remove_all(root_); }

  UpdateOffer offer(std::vector<std::string> args = {"/opt/brimvale/brimvale"}) {
    UpdateOffer o;
    o.version = "1.0.3";
    o.install.app_name = "Brimvale";
    o.install.current_args = std::move(args);
    o.install.before_exit = std::make_shared<const std::function<void()>>([this] { ++cleanups_; });
    return o;
  }

  // The update folders made so far.
  std::vector<fs::path> folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(temp_)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  struct Start {
    std::string file, parameters;
    int cleanups_before;
    bool through_folder;  // started through the update folder's descriptor
  };
  fs::path root_, temp_;
  HandOffSystem system_;
  std::vector<Start> starts_;
  std::string started_content_;
  std::intptr_t start_result_ = 42;
  int exits_ = 0, cleanups_ = 0;
};

TEST_F(HandOff, FolderNameAndTwoHandOffsOfOneVersion) {
  const auto data = to_bytes("MZ one installer");
  for (int i = 0; i < 2; ++i) {
    auto o = offer();
    ASSERT_TRUE(run_installer(o, data, system_).has_value());
  }
  auto made = folders();
  ASSERT_EQ(made.size(), 2u);
  const std::regex form("Brimvale-1\\.0\\.3-updater-[A-Za-z0-9]{6}");
  for (const auto& folder : made) {
    EXPECT_TRUE(std::regex_match(folder.filename().string(), form)) << folder;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const fs::path file = folder / "Brimvale-1.0.3-installer.exe";
    EXPECT_EQ(read_file(file), "MZ one installer");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  ASSERT_EQ(starts_.size(), 2u);
  EXPECT_EQ((std::set<std::string>{starts_[0].file, starts_[1].file}),
            (std::set<std::string>{(made[0] / "Brimvale-1.0.3-installer.exe").string(),
                                   (made[1] / "Brimvale-1.0.3-installer.exe").string()}));
  EXPECT_EQ(starts_[0].parameters, "/P /UPDATE /R /ARGS");
  EXPECT_TRUE(starts_[0].through_folder);
  EXPECT_EQ(started_content_, "MZ one installer");  // on disk, whole and closed, when it starts
  EXPECT_EQ(starts_[0].cleanups_before, 1);          // the clean-up ran before the start
  EXPECT_EQ(exits_, 2);
  EXPECT_EQ(cleanups_, 2);
}

// The longest version that the feed takes for this application name gives an update folder whose
// name is as long as a file name can be: the folder is made and the installer written and started.
TEST_F(HandOff, TheLongestVersionTheFeedTakesIsInstalled) {
  const std::string version = "1.0.3-" + std::string(255 - std::string_view("Brimvale--updater-XXXXXX").size() - 6, 'x');
  auto release = read_release_body(R"({"version": ")" + version + R"(", "url": "https://h/i.exe", "signature": "S"})",
                                   "Brimvale");
  ASSERT_TRUE(release) << release.error().message;
  auto o = offer();
  o.version = release->version.to_string();
  auto r = run_installer(o, to_bytes("MZ long"), system_);
  ASSERT_TRUE(r) << update_error_message(r.error());
  ASSERT_EQ(folders().size(), 1u);
  EXPECT_EQ(folders()[0].filename().string().size(), 255u);
  EXPECT_EQ(read_file(folders()[0] / ("Brimvale-" + version + "-installer.exe")), "MZ long");
  EXPECT_EQ(starts_.size(), 1u);
}

// An installer file from a download's buffer, whose memory goes back as the file is written:
// whole, in order, the owner's alone, and the buffer's pages no longer held once it is; an
// existing name is refused untouched.
TEST_F(HandOff, InstallerFileFromADownloadBuffer) {
  transom::platform::GrowingBytes body;
  std::vector<std::uint8_t> piece(64 * 1024 + 3);
  std::string expected;
  for (int p = 0; p < 80; ++p) {
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>((p * 131 + i * 31) % 251);
    body.append(piece);
    expected.append(piece.begin(), piece.end());
  }
  const std::uint8_t* const start = body.data();
  std::vector<std::size_t> consumed;
  auto folder = make_update_folder(temp_, "buffer-");
  ASSERT_TRUE(folder.has_value()) << update_error_message(UpdateError::io(folder.error()));
  auto file = write_installer_file(*folder, "setup.exe", body.bytes(), [&](std::size_t n) {
    body.give_back_front(n - (consumed.empty() ? 0 : consumed.back()));
    consumed.push_back(n);
  });
  ASSERT_TRUE(file.has_value()) << update_error_message(UpdateError::io(file.error()));
  EXPECT_EQ(file->path(), folder->path() / "setup.exe");
  EXPECT_EQ(read_file(file->path()), expected);
  ASSERT_FALSE(consumed.empty());
  EXPECT_TRUE(std::ranges::is_sorted(consumed));
  EXPECT_EQ(consumed.back(), expected.size());
  EXPECT_TRUE(body.empty());
  // The buffer's whole pages are given back: none of them is resident any more.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t pages = expected.size() / page;
  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(mincore(const_cast<std::uint8_t*>(start), pages * page, resident.data()), 0);
  EXPECT_EQ(std::ranges::count_if(resident, [](unsigned char r) { return r & 1; }), 0);
  EXPECT_EQ(fs::status(file->path()).permissions() & fs::perms::all, fs::perms::owner_all);
  file->keep();

  auto again = write_installer_file(*folder, "setup.exe", to_bytes("MZ other"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().os_code, IoError::from_errno(EEXIST).os_code);
  EXPECT_EQ(update_error_message(UpdateError::io(again.error())),
            "File exists (os error 17) at path \"" + (folder->path() / "setup.exe").string() + "\"");
  EXPECT_EQ(read_file(folder->path() / "setup.exe"), expected);
}

// The hand-off consumes the download's buffer, whatever it holds and whether the installer
// starts or not: the file it starts is whole (none of the buffer given back before it was
// written), and nothing is left to hand over a second time. A buffer that still looked whole,
// its front given back as zeros, would be handed over again.
TEST_F(HandOff, TheDownloadBufferIsConsumed) {
  std::string bare = "MZ";
  for (std::size_t i = 0; bare.size() < 5'000'000; ++i) bare += static_cast<char>((i * 7919) % 251);
  const auto zipped = make_zip(root_, {{"notes.txt", "n"}, {"setup.exe", "MZ zipped"}});
  struct Case {
    const char* name;
    std::string download, started;
    std::intptr_t start_result;
  };
  const Case cases[] = {
      {"bare installer, started", bare, bare, 42},
      {"bare installer, start failed", bare, bare, 2},
      {"zip archive, start failed", std::string(zipped.begin(), zipped.end()), "MZ zipped", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : folders()) fs::remove_all(f);
    start_result_ = c.start_result;
    started_content_.clear();
    transom::platform::GrowingBytes body;
    for (std::size_t at = 0; at < c.download.size(); at += 65'537)
      body.append(std::span(reinterpret_cast<const std::uint8_t*>(c.download.data()) + at,
                            std::min<std::size_t>(65'537, c.download.size() - at)));
    auto o = offer();
    auto r = run_installer(o, std::move(body), system_);
    EXPECT_EQ(r.has_value(), c.start_result > 32);
    EXPECT_EQ(started_content_.size(), c.started.size());
    EXPECT_TRUE(started_content_ == c.started);
    EXPECT_TRUE(body.empty());  // NOLINT(bugprone-use-after-move): what the test is about
    EXPECT_TRUE(body.bytes().empty());

    auto again = run_installer(o, std::move(body), system_);  // NOLINT(bugprone-use-after-move)
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), UpdateErrorKind::InvalidInstallerFormat);
    EXPECT_EQ(folders().size(), 1u);  // the first hand-off's alone
  }
}

TEST_F(HandOff, WhatStaysOnDiskAfterEachOutcome) {
  // Kind not recognised: no folder, no clean-up.
  auto o = offer();
  auto r = run_installer(o, to_bytes("PK\x03\x05MZ"), system_);
  ASSERT_FALSE(r);
  EXPECT_EQ(update_error_message(r.error()), "invalid updater binary format");
  EXPECT_TRUE(folders().empty());
  EXPECT_EQ(cleanups_, 0);

  // Start failed, bare download: the file is deleted, the empty folder stays.
  start_result_ = 2;
  r = run_installer(o, to_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package"), system_);
  ASSERT_FALSE(r);
  EXPECT_EQ(update_error_message(r.error()), "The system cannot find the file specified. (os error 2)");
  ASSERT_EQ(folders().size(), 1u);
  EXPECT_TRUE(fs::is_empty(folders()[0]));
  EXPECT_EQ(starts_.back().file, "msiexec.exe");
  EXPECT_FALSE(starts_.back().through_folder);  // the system's program, given the package's path
  EXPECT_EQ(cleanups_, 1);
  EXPECT_EQ(exits_, 0);

  // Start failed, zip download: the unpacked entries stay.
  fs::remove_all(folders()[0]);
  start_result_ = 29;
  r = run_installer(o, make_zip(root_, {{"setup.exe", "MZ"}, {"notes.txt", "n"}}), system_);
  ASSERT_FALSE(r);
  EXPECT_EQ(update_error_message(r.error()), "the DDE transaction failed");
  ASSERT_EQ(folders().size(), 1u);
  EXPECT_EQ(tree(folders()[0]), (std::set<std::string>{"notes.txt", "setup.exe"}));

  // A temporary folder in which other users could rename the update folder, msiexec's package or
  // a script told its own path: refused before anything is made; nothing is started.
  fs::remove_all(folders()[0]);
  system_.temp_folder = root_ / "shared";
  fs::create_directories(system_.temp_folder);
  ASSERT_EQ(chmod(system_.temp_folder.c_str(), 0777), 0);
  for (const auto& download : {to_bytes("MZ"), make_zip(root_, {{"setup.exe", "MZ"}})}) {
    r = run_installer(o, download, system_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), UpdateErrorKind::Io);
    EXPECT_EQ(update_error_message(r.error()), "other users may write in the temporary folder, which lacks the sticky bit at path \"" +
                                                   system_.temp_folder.string() + "\"");
    EXPECT_TRUE(fs::is_empty(system_.temp_folder));
    EXPECT_EQ(starts_.size(), 2u);
    EXPECT_EQ(cleanups_, 2);
  }

  // The folder cannot be made: Io naming the path; nothing is started.
  system_.temp_folder = root_ / "missing";
  r = run_installer(o, to_bytes("MZ"), system_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(update_error_message(r.error()).starts_with("No such file or directory (os error 2) at path \"" +
                                                          (root_ / "missing").string() + "/Brimvale-1.0.3-updater-"))
      << update_error_message(r.error());
  EXPECT_EQ(starts_.size(), 2u);

  // A temporary folder whose path holds a double quote: refused before anything is made, since
  // the quote would end the installer's quoted path on an msiexec command line.
  system_.temp_folder = root_ / "te\"mp";
  fs::create_directories(system_.temp_folder);
  r = run_installer(o, to_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package"), system_);
  ASSERT_FALSE(r);
  EXPECT_EQ(update_error_message(r.error()), "the path holds a double quote at path \"" + system_.temp_folder.string() + "\"");
  EXPECT_TRUE(fs::is_empty(system_.temp_folder));
  EXPECT_EQ(starts_.size(), 2u);
}

// Under umask 000 a folder made open and narrowed afterwards is anyone's for a moment: another
// user's process watching the temporary folder could put an "aaa.exe" into it, listed before
// the archive's installer. Watched the same way here, every update folder is already the
// owner's alone when it first shows.
TEST_F(HandOff, UpdateFoldersArePrivateFromTheirCreation) {
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, temp_.c_str(), IN_CREATE), 0);
  constexpr int kFolders = 1000;
  std::vector<unsigned> modes;
  std::thread watcher([&] {
    alignas(inotify_event) char buffer[64 * 1024];
    while (modes.size() < kFolders) {
      pollfd p{watch, POLLIN, 0};
      if (poll(&p, 1, 10'000) <= 0) return;  // bounded: the test then fails on the count
      const ssize_t n = read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        struct stat st {};
        if (e->len > 0 && lstat((temp_ / e->name).c_str(), &st) == 0) modes.push_back(st.st_mode & 07777);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  });
  const mode_t old_mask = umask(0);
  for (int i = 0; i < kFolders; ++i) ASSERT_TRUE(make_update_folder(temp_, "Brimvale-1.0.3-updater-").has_value());
  umask(old_mask);
  watcher.join();
  close(watch);
  ASSERT_EQ(modes.size(), static_cast<std::size_t>(kFolders));
  for (unsigned mode : modes) ASSERT_EQ(mode, 0700u);
}

// ---- as another user ----------------------------------------------------------------------------

constexpr uid_t kNobody = 65534;

// What a child process of the test reported, and how it ended.
struct ChildReport {
  std::string text;  // what it wrote, whole where it ended
  bool ended = false;  // within the bound; one that did not was killed
  int status = 0;    // its wait status
};

// Runs `body` in a child process of the test, which reports the text `body` returns and ends with
// 0; waits for it at most `bound`, and kills one that is not done by then (its report so far kept).
// Whatever `body` changes in its process (user, umask, filters, limits) stays with the child.
ChildReport in_child(const std::function<std::string()>& body, std::chrono::seconds bound) {
  ChildReport report;
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    report.text = std::string("pipe: ") + std::strerror(errno);
    return report;
  }
  const pid_t child = fork();
  if (child < 0) {
    report.text = std::string("fork: ") + std::strerror(errno);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return report;
  }
  if (child == 0) {
    close(pipe_ends[0]);
    const std::string text = body();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = write(pipe_ends[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipe_ends[1]);
  // The report is whole when the child's end of the pipe closes, as the child ends.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (char buffer[4096]; !report.ended;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pipe_ends[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    report.ended = n <= 0;
    if (n > 0) report.text.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_ends[0]);
  if (!report.ended) kill(child, SIGKILL);
  waitpid(child, &report.status, 0);
  return report;
}

// Runs `body` in a child process as the user 65534 (no supplementary groups) under `mask`: root,
// which the tests run as, may read and search any folder whatever its mode, and would never
// meet a folder that its owner cannot read. The text `body` returns is the child's report, empty
// for success; a child that cannot drop to that user, or ends without a report, says so.
std::string as_nobody(mode_t mask, const std::function<std::string()>& body) {
  const ChildReport report = in_child(
      [&]() -> std::string {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
          return std::string("cannot become the user 65534: ") + std::strerror(errno);
        umask(mask);
        return body();
      },
      60s);
  if (!report.ended) return "the child did not end within 60 s; so far: " + report.text;
  if (report.text.empty() && !(WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0))
    return "the child ended with status " + std::to_string(report.status) + " and no report";
  return report.text;
}

// Under a strict umask (0477, 0777) mkdir leaves the update folder, and the folders that a zip
// unpacks into, without their owner's read bit, or without any: still they are made, found to be
// the ones just made, given their owner's bits and filled, for a user who is not root. The hand-off
// runs whole in the child, its installer started (a start that returns) through the folder.
TEST_F(HandOff, AStrictUmaskStillMakesTheUpdateFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can become another user";
  // The user 65534's own temporary folder, which it can reach.
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  ASSERT_EQ(chown(temp_.c_str(), kNobody, kNobody), 0);
  const auto zipped = make_zip(root_, {{"bin/", ""}, {"bin/tool.txt", "tool"}, {"setup.exe", "MZ zipped"}});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> download;
    std::string installer;                // its name in the update folder
    std::set<std::string> tree;           // what the update folder holds afterwards
  };
  const Case cases[] = {
      {"bare installer", to_bytes("MZ bare"), "Brimvale-1.0.3-installer.exe", {"Brimvale-1.0.3-installer.exe"}},
      {"zip archive with a subfolder", zipped, "setup.exe", {"bin/", "bin/tool.txt", "setup.exe"}},
  };
  for (const mode_t mask : {mode_t{0477}, mode_t{0777}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", umask 0" + std::to_string(mask / 64) + std::to_string(mask / 8 % 8) +
                   std::to_string(mask % 8));
      for (const auto& f : folders()) fs::remove_all(f);
      const std::string expected(c.download.begin(), c.download.end());
      const std::string report = as_nobody(mask, [&]() -> std::string {
        auto o = offer();
        auto r = run_installer(o, c.download, system_);
        if (!r) return "the hand-off failed: " + update_error_message(r.error());
        if (starts_.size() != 1 || !starts_[0].through_folder) return "not started through the update folder";
        if (c.installer == "setup.exe" ? started_content_ != "MZ zipped" : started_content_ != expected)
          return "started " + started_content_;
        return {};
      });
      EXPECT_EQ(report, "");
      ASSERT_EQ(folders().size(), 1u);
      const fs::path folder = folders()[0];
      struct stat st {};
      ASSERT_EQ(lstat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(tree(folder), c.tree);
      for (const auto& sub : c.tree) {
        ASSERT_EQ(lstat((folder / sub).c_str(), &st), 0) << sub;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << sub;
      }
    }
  }
}

// The temporary folder is refused where another user could rename what is made in it: one that
// others may write in without the sticky bit, or another user's; as the path leads, a link
// followed. Root and this user may own it; /tmp as usual (1777, root's) is taken. A folder that
// cannot be reached passes: the update folder cannot be made there, and that error names it.
TEST_F(HandOff, TemporaryFoldersInWhichOthersCouldRenameAreRefused) {
  const bool root = geteuid() == 0;
  const std::string open_to_others = "other users may write in the temporary folder, which lacks the sticky bit";
  const std::string others_folder = "the temporary folder belongs to another user";
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;          // 0: root's, or ours where the checks run as root
    const char* refusal;  // nullptr when taken
    bool as_nobody = false;  // checked by the user 65534, else by the tests' own
    bool through_link = false;
  };
  const Case cases[] = {
      {"root's, 1777 (/tmp as usual)", 01777, 0, nullptr},
      {"ours, 0700", 0700, 0, nullptr},
      {"ours, 0755", 0755, 0, nullptr},
      {"ours, sticky and the group's to write (1770)", 01770, 0, nullptr},
      {"ours, 0777", 0777, 0, open_to_others.c_str()},
      {"ours, the group's to write (0770)", 0770, 0, open_to_others.c_str()},
      {"ours, others' to write (0703)", 0703, 0, open_to_others.c_str()},
      {"another user's, 0700", 0700, kNobody, others_folder.c_str()},
      {"another user's, 1777", 01777, kNobody, others_folder.c_str()},
      {"a link to a folder of 0777", 0777, 0, open_to_others.c_str(), false, true},
      {"a link to a folder of 1777", 01777, 0, nullptr, false, true},
      {"root's, 1777, for another user", 01777, 0, nullptr, true},
      {"root's, 0755, for another user", 0755, 0, nullptr, true},
      {"its own, 0700, for another user", 0700, kNobody, nullptr, true},
      {"a third user's, 0700, for another user", 0700, 1, others_folder.c_str(), true},
  };
  if (root) {
    ASSERT_EQ(chmod(root_.c_str(), 0711), 0);  // for the user 65534 to reach its rows' folders
  }
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.as_nobody || c.owner != 0) && !root) continue;  // only root can give a folder away or become another user
    const fs::path folder = root_ / ("folder-" + std::to_string(row)), named = root_ / ("named-" + std::to_string(row));
    ++row;
    fs::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    // Root's folders are ours where root runs the checks itself.
    const uid_t owner = c.owner == 0 && !c.as_nobody ? geteuid() : c.owner;
    ASSERT_EQ(chown(folder.c_str(), owner, static_cast<gid_t>(-1)), 0);
    const fs::path checked = c.through_link ? named : folder;
    if (c.through_link) fs::create_directory_symlink(folder, named);
    auto text = [&]() -> std::string {
      auto r = check_temp_folder(checked);
      return r ? std::string() : update_error_message(UpdateError::io(r.error()));
    };
    const std::string expected = c.refusal ? std::string(c.refusal) + " at path \"" + checked.string() + "\"" : "";
    EXPECT_EQ(c.as_nobody ? as_nobody(022, text) : text(), expected);
  }
  EXPECT_TRUE(check_temp_folder(root_ / "missing").has_value());
}

// A link planted where an entry is unpacked is not followed: the entry's file is made new or
// not at all, and what the link points to stays as it was.
TEST_F(HandOff, UnpackingFollowsNoPlantedLink) {
  auto folder = make_update_folder(temp_, "update-");
  ASSERT_TRUE(folder.has_value()) << update_error_message(UpdateError::io(folder.error()));
  write_file(root_ / "victim", "keep", fs::perms::owner_all);
  fs::create_symlink(root_ / "victim", folder->path() / "setup.exe");
  auto r = unpack_archive(make_zip(root_, {{"setup.exe", "MZ planted"}}), *folder, ArchiveLimits{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ArchiveErrorKind::Io);
  EXPECT_EQ(read_file(root_ / "victim"), "keep");
}

// Every file below `root` (links not followed) whose content is `content`.
std::vector<fs::path> files_holding(const fs::path& root, std::string_view content) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && !e.is_symlink() && read_file(e.path()) == content) out.push_back(e.path());
  }
  return out;
}

// Between the update folder's creation and its opening, another user can rename it away (where
// the temporary folder is anyone's to write, without the sticky bit) and put something of their
// own at its name, or a folder of ours that was never private or is not new. Unless what is found there
// is the folder just made, the hand-off ends with Io naming the folder: nothing is written,
// unpacked or started anywhere, and the clean-up does not run.
TEST_F(HandOff, AFolderChangedBeforeItIsOpenedIsRefused) {
  const bool root = geteuid() == 0;
  const fs::path theirs = root_ / "theirs", moved = root_ / "moved-away";
  auto move_away = [&](const fs::path& f) { fs::rename(f, moved); };
  auto new_folder = [](const fs::path& f, mode_t mode) {
    fs::create_directory(f);
    ASSERT_EQ(chmod(f.c_str(), mode), 0);
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    int error;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"moved away, a link to another user's folder in its place",
       [&](const fs::path& f) { move_away(f); fs::create_directory_symlink(theirs, f); }, ENOTDIR},
      {"moved away, a file in its place",
       [&](const fs::path& f) { move_away(f); write_file(f, "MZ theirs", fs::perms::owner_all); }, ENOTDIR},
      {"moved away, another user's private folder in its place",
       [&](const fs::path& f) {
         move_away(f);
         new_folder(f, 0700);
         ASSERT_EQ(chown(f.c_str(), kNobody, kNobody), 0);
       },
       EPERM, true},
      {"moved away, a folder of ours that others may enter in its place",
       [&](const fs::path& f) { move_away(f); new_folder(f, 0755); }, EPERM},
      {"moved away, an older update folder of ours, not empty, in its place",
       [&](const fs::path& f) {
         move_away(f);
         new_folder(f, 0700);
         write_file(f / "a.exe", "MZ theirs", fs::perms::owner_all);
       },
       ENOTEMPTY},
      {"its mode widened", [&](const fs::path& f) { ASSERT_EQ(chmod(f.c_str(), 0770), 0); }, EPERM},
      {"given to another user", [&](const fs::path& f) { ASSERT_EQ(chown(f.c_str(), kNobody, kNobody), 0); }, EPERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;  // only root can give a folder to another user
    fs::remove_all(theirs);
    fs::create_directory(theirs);
    write_file(theirs / "a.exe", "MZ theirs", fs::perms::owner_all);
    fs::path made;
    const detail::FolderSteps steps = [&](const fs::path& f, detail::FolderStep step) {
      if (step != detail::FolderStep::Made) return;
      made = f;
      c.change(f);
    };
    for (const auto& download : {to_bytes("MZ ours"), make_zip(root_, {{"setup.exe", "MZ ours"}})}) {
      made.clear();
      for (const auto& f : folders()) fs::remove_all(f);
      fs::remove_all(moved);
      auto o = offer();
      auto r = detail::run_installer(o, download, system_, {}, steps);
      ASSERT_FALSE(r);
      ASSERT_FALSE(made.empty());
      EXPECT_EQ(update_error_message(r.error()), update_error_message(UpdateError::io(IoError::from_errno(c.error).at_path(made.string()))));
      EXPECT_TRUE(files_holding(root_, "MZ ours").empty());
      EXPECT_EQ(tree(theirs), (std::set<std::string>{"a.exe"}));
      EXPECT_EQ(read_file(theirs / "a.exe"), "MZ theirs");
      EXPECT_TRUE(starts_.empty());
      EXPECT_EQ(cleanups_, 0);
    }
  }
}

// Once open, the update folder is reached through its descriptor alone. Moved away then, and a
// link to another user's folder or that folder itself put at its name, it still gets the
// installer (written or unpacked), it is the folder listed (theirs holds an "a.exe", listed
// before ours), and the installer is started from it; their folder stays as it was. The command
// line names the installer by the path the folder was made at.
TEST_F(HandOff, AFolderMovedAwayOnceOpenStillGetsTheInstaller) {
  const fs::path theirs = root_ / "theirs", moved = root_ / "moved-away";
  const std::set<std::string> their_files{"a.exe", "Brimvale-1.0.3-installer.exe", "Brimvale-1.0.3-installer.msi"};
  const std::string package = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 ours";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> download;
    std::string installer;  // its name in our folder
    bool link;              // a link to their folder, else their folder itself
  };
  const Case cases[] = {
      {"installer, a link in its place", to_bytes("MZ ours"), "Brimvale-1.0.3-installer.exe", true},
      {"installer, their folder in its place", to_bytes("MZ ours"), "Brimvale-1.0.3-installer.exe", false},
      {"package, a link in its place", to_bytes(package), "Brimvale-1.0.3-installer.msi", true},
      {"zip, a link in its place", make_zip(root_, {{"setup.exe", "MZ ours"}}), "setup.exe", true},
      {"zip, their folder in its place", make_zip(root_, {{"setup.exe", "MZ ours"}}), "setup.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : folders()) fs::remove_all(f);
    fs::remove_all(moved);
    fs::remove_all(theirs);
    fs::create_directory(theirs);
    for (const auto& name : their_files) write_file(theirs / name, "MZ theirs", fs::perms::owner_all);
    starts_.clear();
    started_content_.clear();
    fs::path made;
    const detail::FolderSteps steps = [&](const fs::path& f, detail::FolderStep step) {
      if (step != detail::FolderStep::Opened) return;
      made = f;
      fs::rename(f, moved);
      if (c.link) {
        fs::create_directory_symlink(theirs, f);
      } else {
        fs::rename(theirs, f);
      }
    };
    auto o = offer();
    auto r = detail::run_installer(o, c.download, system_, {}, steps);
    ASSERT_TRUE(r) << update_error_message(r.error());
    ASSERT_FALSE(made.empty());
    const bool nsis = c.installer.ends_with(".exe");
    EXPECT_EQ(tree(moved), (std::set<std::string>{c.installer}));
    EXPECT_EQ(read_file(moved / c.installer), nsis ? "MZ ours" : package);
    const fs::path their_folder = c.link ? theirs : made;
    EXPECT_EQ(tree(their_folder), their_files);
    for (const auto& name : their_files) EXPECT_EQ(read_file(their_folder / name), "MZ theirs") << name;
    ASSERT_EQ(starts_.size(), 1u);
    if (nsis) {
      EXPECT_EQ(starts_[0].file, (made / c.installer).string());
      EXPECT_TRUE(starts_[0].through_folder);
      EXPECT_EQ(started_content_, "MZ ours");
    } else {
      // msiexec reads the package by the path on its command line: see run_installer.
      EXPECT_EQ(starts_[0].file, "msiexec.exe");
      EXPECT_TRUE(starts_[0].parameters.starts_with("/i \"" + (made / c.installer).string() + "\" "));
    }
    EXPECT_EQ(exits_, static_cast<int>(&c - cases) + 1);
    if (fs::is_symlink(made)) fs::remove(made);
  }
}

TEST_F(HandOff, ZipArchives) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string outcome;  // the started file's name below the folder, or the error's message
    std::set<std::string> left;
    ArchiveLimits limits = {};
  };
  const std::string big(4096, 'x');
  const Case cases[] = {
      {"readme then setup", {{"readme.txt", "r"}, {"setup.exe", "MZ"}}, "started setup.exe", {"readme.txt", "setup.exe"}},
      {"upper-case extension", {{"SETUP.EXE", "MZ"}}, "binary for the current target not found in the archive", {"SETUP.EXE"}},
      {"only a subfolder", {{"bin/", ""}, {"bin/setup.exe", "MZ"}}, "binary for the current target not found in the archive",
       {"bin/", "bin/setup.exe"}},
      {"listing order, not archive order", {{"z.msi", "m"}, {"a.exe", "MZ"}}, "started a.exe", {"a.exe", "z.msi"}},
      {"msi listed first", {{"b.exe", "MZ"}, {"A.msi", "m"}}, "started \"A.msi\"", {"A.msi", "b.exe"}},
      {"a dot alone is no extension", {{".exe", "MZ"}}, "binary for the current target not found in the archive", {".exe"}},
      {"a folder named like an installer", {{"a.exe/", ""}, {"b.exe", "MZ"}}, "started b.exe", {"a.exe/", "b.exe"}},
      {"only a folder named like an installer", {{"setup.exe/", ""}}, "binary for the current target not found in the archive",
       {"setup.exe/"}},
      {"a double quote in a name", {{"ok.exe", "MZ"}, {"a\" INJECT=1 X=\".msi", "m"}},
       "invalid Zip archive: the entry \"a\" INJECT=1 X=\".msi\" has a double quote in its name", {}},
      {"climbing out", {{"ok.exe", "MZ"}, {"../evil.exe", "MZ"}},
       "invalid Zip archive: the entry \"../evil.exe\" lies outside the extraction folder", {}},
      {"climbing out below", {{"a/../../evil.exe", "MZ"}},
       "invalid Zip archive: the entry \"a/../../evil.exe\" lies outside the extraction folder", {}},
      {"absolute name", {{"/tmp/evil.exe", "MZ"}},
       "invalid Zip archive: the entry \"/tmp/evil.exe\" lies outside the extraction folder", {}},
      {"symbolic link", {{"setup.exe", "/bin/sh", true}}, "unsupported Zip archive: the entry \"setup.exe\" is a symbolic link", {}},
      {"oversized", {{"setup.exe", big}, {"more.bin", big}}, "unsupported Zip archive: the entries unpack to more than 6000 bytes",
       {}, ArchiveLimits{10, 6000}},
      {"too many entries", {{"a.exe", "MZ"}, {"b.txt", "b"}, {"c.txt", "c"}}, "unsupported Zip archive: more than 2 entries",
       {}, ArchiveLimits{2, 1 << 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : folders()) fs::remove_all(f);
    starts_.clear();
    system_.archive_limits = c.limits;
    auto o = offer();
    auto r = run_installer(o, make_zip(root_, c.entries), system_);
    ASSERT_EQ(folders().size(), 1u);
    const fs::path folder = folders()[0];
    if (c.outcome.starts_with("started ")) {
      ASSERT_TRUE(r) << update_error_message(r.error());
      ASSERT_EQ(starts_.size(), 1u);
      std::string started = c.outcome.substr(8);
      if (started.front() == '"') {
        EXPECT_EQ(starts_[0].file, "msiexec.exe");
        EXPECT_TRUE(starts_[0].parameters.starts_with("/i \"" + (folder / started.substr(1, started.size() - 2)).string() + "\" "))
            << starts_[0].parameters;
      } else {
        EXPECT_EQ(starts_[0].file, (folder / started).string());
      }
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(update_error_message(r.error()), c.outcome);
      EXPECT_TRUE(starts_.empty());
    }
    EXPECT_EQ(tree(folder), c.left);
  }
  EXPECT_FALSE(fs::exists(temp_ / "evil.exe") || fs::exists(root_ / "evil.exe") || fs::exists("/tmp/evil.exe"));
}

TEST_F(HandOff, FourBytesOfAnEmptyArchiveLeaveAnEmptyFolder) {
  auto o = offer();
  auto r = run_installer(o, to_bytes(std::string_view("PK\x05\x06", 4)), system_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), UpdateErrorKind::Archive);
  EXPECT_TRUE(update_error_message(r.error()).starts_with("invalid Zip archive: ")) << update_error_message(r.error());
  ASSERT_EQ(folders().size(), 1u);
  EXPECT_TRUE(fs::is_empty(folders()[0]));
  EXPECT_EQ(cleanups_, 0);
}

// ---- the download's buffer ----------------------------------------------------------------------

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whether the system gives huge pages to a mapping that asks for them.
bool huge_pages_on_request() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  const std::string modes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// The KiB of huge pages mapped whole in the mapping that holds `at`.
std::size_t huge_kib_at(const void* at) {
  std::ifstream in("/proc/self/smaps");
  const auto address = reinterpret_cast<std::uintptr_t>(at);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
      inside = start <= address && address < end;
    } else if (inside && line.starts_with("AnonHugePages:")) {
      return std::stoul(line.substr(line.find(':') + 1));
    }
  }
  return 0;
}

// A page that nothing else may take, just past the buffer's mapping (which ends at a huge-page
// boundary): the buffer's next growth cannot happen in place and has to move the mapping.
void* guard_after(const transom::platform::GrowingBytes& body) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto end = reinterpret_cast<std::uintptr_t>(body.data() + body.size());
  const std::uintptr_t first = (end + kHugePage - 1) / kHugePage * kHugePage;
  for (std::uintptr_t at = first; at < first + (std::uintptr_t{1} << 34); at += kHugePage) {
    void* p = mmap(reinterpret_cast<void*>(at), page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1,
                   0);
    if (p == reinterpret_cast<void*>(at)) return p;
    if (p != MAP_FAILED) munmap(p, page);
  }
  ADD_FAILURE() << "no free page past the buffer";
  return nullptr;
}

// Appends of odd sizes grow the buffer across many moves of its mapping, each to a place aligned
// to huge pages (kept whole where the system has them); what is taken from the front is neither
// covered by bytes() nor held in memory any more, and what is held reads exactly as appended.
TEST(DownloadBuffer, HoldsWhatWasAppendedAndNotTaken) {
  struct Case {
    const char* name;
    std::size_t total;
    std::vector<std::size_t> pieces;  // sizes, in turn
    std::size_t take_every;           // after every so many pieces, 0 for never
    std::size_t take;                 // this many bytes (all, when fewer are held)
  };
  const Case cases[] = {
      {"a small body", 1'025, {1, 1'000, 24}, 0, 0},
      {"odd pieces held whole", 40'000'000, {1, 4'093, 65'539, 1'048'583, 3'145'739, 16'411}, 0, 0},
      {"taken while it grows", 30'000'000, {16'411, 65'539, 1'048'583, 7}, 3, 700'001},
      {"all taken, then grown again", 9'000'000, {65'539, 1'048'583}, 4, 10'000'000},
  };
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transom::platform::GrowingBytes body;
    std::string appended;  // every byte appended; the first `taken` of them are taken
    std::size_t taken = 0, moves = 0;
    std::size_t base = 0;  // the byte of `appended` at the start of the buffer's mapping
    std::vector<void*> guards;
    std::vector<std::uint8_t> piece;
    for (std::size_t i = 0; appended.size() < c.total; ++i) {
      piece.resize(std::min(c.pieces[i % c.pieces.size()], c.total - appended.size()));
      for (auto& b : piece) b = static_cast<std::uint8_t>((appended.size() + (&b - piece.data())) * 131 % 251);
      const std::uint8_t* end = body.data() + body.size();
      body.append(piece);
      appended.append(piece.begin(), piece.end());
      if (i == 0 || body.data() + body.size() != end + piece.size()) {
        moves += i > 0;
        const std::uint8_t* mapping = body.data() - (taken - base);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mapping) % kHugePage, 0u) << "after " << appended.size() << " bytes";
        guards.push_back(guard_after(body));
      }
      ASSERT_EQ(body.size(), appended.size() - taken);
      if (c.take_every != 0 && (i + 1) % c.take_every == 0) {
        const std::uint8_t* mapping = body.data() - (taken - base);
        body.give_back_front(c.take);
        taken = std::min(appended.size(), taken + c.take);
        ASSERT_EQ(body.size(), appended.size() - taken);
        ASSERT_EQ(body.empty(), taken == appended.size());
        // The whole huge pages taken are no longer in memory; once nothing is held, none of what
        // was, and the buffer starts again at its mapping's start.
        const std::size_t gone = body.empty() ? taken - base : (taken - base) / kHugePage * kHugePage;
        std::vector<unsigned char> resident(gone / page);
        ASSERT_EQ(mincore(const_cast<std::uint8_t*>(mapping), resident.size() * page, resident.data()), 0);
        EXPECT_EQ(std::ranges::count_if(resident, [](unsigned char r) { return r & 1; }), 0);
        if (body.empty()) base = taken;
        ASSERT_EQ(body.data(), mapping + (taken - base));
        // The front held reads as appended.
        const std::size_t front = std::min<std::size_t>(body.size(), 64);
        ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(body.data()), front),
                  std::string_view(appended).substr(taken, front));
      }
    }
    EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) ==
                std::string_view(appended).substr(taken));
    if (c.total > 8 * kHugePage) {
      EXPECT_GE(moves, 2u);
    }
    // Huge pages for a large body, carried whole through the moves; none for a small one.
    if (c.total < kHugePage) {
      EXPECT_EQ(huge_kib_at(body.data()), 0u);
    } else if (c.take_every == 0 && huge_pages_on_request()) {
      EXPECT_GE(huge_kib_at(body.data()) * 1024, c.total / 2);
    }
    body.release();
    EXPECT_TRUE(body.empty());
    for (void* g : guards)
      if (g) munmap(g, page);
  }
}

// ---- real processes ---------------------------------------------------------------------------

// A download that begins with "MZ" and runs as a shell script (no "#!": the launcher hands it to
// /bin/sh): it writes its arguments, each followed by a NUL, to $FAKE_INSTALLER_OUT.
// Its own name, $0, goes to $FAKE_INSTALLER_OUT.self first.
constexpr std::string_view kFakeInstaller =
    "MZ=1\n"
    "printf '%s' \"$0\" > \"$FAKE_INSTALLER_OUT.self\"\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$FAKE_INSTALLER_OUT.part\"\n"
    "mv \"$FAKE_INSTALLER_OUT.part\" \"$FAKE_INSTALLER_OUT\"\n";

std::vector<std::string> recorded_args(const fs::path& out) {
  std::string all = read_file(out);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1) {
    args.push_back(all.substr(start, nul - start));
  }
  return args;
}

// What a starting thread has that a started installer must not: ignored signals (SIGUSR1, and the
// two that the C library keeps for itself, 32 and 33, as a parent started by posix_spawn hands them
// down), a blocked one (SIGUSR2) and a descriptor without close-on-exec; undone as it ends.
class StartingThreadState {
 public:
  StartingThreadState() {
    const KernelAction ignore{.handler = SIG_IGN};
    for (std::size_t i = 0; i < std::size(kIgnored); ++i) {
      EXPECT_EQ(syscall(SYS_rt_sigaction, kIgnored[i], &ignore, &old_[i], sizeof(std::uint64_t)), 0) << kIgnored[i];
    }
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &usr2, &old_mask_);
    inherited_ = dup(2);
  }
  ~StartingThreadState() {
    close(inherited_);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    for (std::size_t i = 0; i < std::size(kIgnored); ++i) {
      syscall(SYS_rt_sigaction, kIgnored[i], &old_[i], nullptr, sizeof(std::uint64_t));
    }
  }
  StartingThreadState(const StartingThreadState&) = delete;
  StartingThreadState& operator=(const StartingThreadState&) = delete;

  // The started program's state as the start recorder writes it when nothing of the above came
  // through: nothing blocked, nothing ignored, and of our descriptors those of 0 to 2 that are open.
  static std::string clean() {
    std::string standard = "descriptors:";
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0) standard += " " + std::to_string(fd);
    }
    return "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n" + standard + "\n";
  }

 private:
  // The kernel's sigaction on x86-64 and AArch64 (the C library's refuses signals 32 and 33).
  struct KernelAction {
    __sighandler_t handler = SIG_DFL;
    unsigned long flags = 0;
    void (*restorer)() = nullptr;
    std::uint64_t mask = 0;
  };
  static constexpr int kIgnored[] = {SIGUSR1, 32, 33};
  KernelAction old_[std::size(kIgnored)];
  sigset_t old_mask_;
  int inherited_ = -1;
};

class RealStart : public HandOff {
 protected:
  void SetUp() override {
    HandOff::SetUp();
    out_ = root_ / "received";
    setenv("FAKE_INSTALLER_OUT", out_.c_str(), 1);
    system_.start = system_hand_off().start;
  }
  fs::path out_;
  std::string self() const { return read_file(out_.string() + ".self"); }
  std::string state() const { return read_file(out_.string() + ".state"); }
};

TEST_F(RealStart, TheInstallerReceivesExactlyItsArguments) {
  auto o = offer({"/opt/brimvale/brimvale", "alpha", "two words", "a\"b", "C:\\my dir\\", "", "x/y", "\\\\\""});
  o.install.installer_args = {"/D=extra"};
  ASSERT_TRUE(run_installer(o, to_bytes(kFakeInstaller), system_).has_value());
  ASSERT_TRUE(wait_for_file(out_, 20s)) << "the installer did not run (its errors are above)";
  EXPECT_EQ(recorded_args(out_), (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "alpha", "two words", "a\"b",
                                                           "C:\\my dir\\", "", "x/y", "\\\\\"", "/D=extra"}));
  // /bin/sh reads the file through a descriptor, and tells it its path.
  EXPECT_EQ(self(), (folders()[0] / "Brimvale-1.0.3-installer.exe").string());
  EXPECT_EQ(exits_, 1);
  EXPECT_EQ(cleanups_, 1);
}

TEST_F(RealStart, MsiexecFromSystemRoot) {
  fs::create_directories(root_ / "Windows/System32");
  write_file(root_ / "Windows/System32/msiexec.exe", std::string("#!/bin/sh\n") + std::string(kFakeInstaller.substr(5)),
             fs::perms::owner_all);
  system_.systemroot = (root_ / "Windows").string();
  auto o = offer({"/opt/brimvale/brimvale", "alpha"});
  ASSERT_TRUE(run_installer(o, to_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package"), system_).has_value());
  ASSERT_TRUE(wait_for_file(out_, 20s)) << "msiexec did not run (its errors are above)";
  auto args = recorded_args(out_);
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "/i");
  EXPECT_EQ(args[1], (folders()[0] / "Brimvale-1.0.3-installer.msi").string());
  EXPECT_EQ(self(), (root_ / "Windows/System32/msiexec.exe").string());
  EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end()),
            (std::vector<std::string>{"/passive", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=alpha"}));
}

TEST_F(RealStart, FailedStartsGiveTheIoTextAndDeleteTheOwnedFile) {
  fs::create_directories(root_ / "Denied/System32");
  write_file(root_ / "Denied/System32/msiexec.exe", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
  const std::pair<std::string, std::string> cases[] = {
      {(root_ / "Missing").string(), "The system cannot find the file specified. (os error 2)"},
      {(root_ / "Denied").string(), "Access is denied. (os error 5)"},
  };
  for (const auto& [systemroot, text] : cases) {
    SCOPED_TRACE(systemroot);
    for (const auto& f : folders()) fs::remove_all(f);
    system_.systemroot = systemroot;
    auto o = offer();
    auto r = run_installer(o, to_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package"), system_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), UpdateErrorKind::Io);
    EXPECT_EQ(update_error_message(r.error()), text);
    ASSERT_EQ(folders().size(), 1u);
    EXPECT_TRUE(fs::is_empty(folders()[0]));
  }
  EXPECT_EQ(exits_, 0);
  EXPECT_EQ(cleanups_, 2);
}

// The update folder moved away once open, a link to another user's folder at its name, and an
// installer of theirs there under our installer's name: ours runs, from our folder, told the path
// it was written at; theirs does not run.
TEST_F(RealStart, TheInstallerStartsFromItsOwnFolderWhateverIsPutAtItsName) {
  const fs::path theirs = root_ / "theirs", ran = root_ / "theirs-ran";
  fs::create_directory(theirs);
  write_file(theirs / "Brimvale-1.0.3-installer.exe",
             "MZ=1\n: > \"" + ran.string() + "\"\nprintf theirs > \"$FAKE_INSTALLER_OUT\"\n", fs::perms::owner_all);
  fs::path made;
  const detail::FolderSteps steps = [&](const fs::path& f, detail::FolderStep step) {
    if (step != detail::FolderStep::Opened) return;
    made = f;
    fs::rename(f, root_ / "moved-away");
    fs::create_directory_symlink(theirs, f);
  };
  auto o = offer({"/opt/brimvale/brimvale", "alpha"});
  auto r = detail::run_installer(o, to_bytes(kFakeInstaller), system_, {}, steps);
  ASSERT_TRUE(r) << update_error_message(r.error());
  ASSERT_TRUE(wait_for_file(out_, 20s)) << "the installer did not run (its errors are above)";
  EXPECT_EQ(recorded_args(out_), (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "alpha"}));
  EXPECT_EQ(self(), (made / "Brimvale-1.0.3-installer.exe").string());
  EXPECT_FALSE(fs::exists(ran));
}

// An installer from a zip archive is started through the update folder's descriptor in each way
// the system runs a file: a program of its own (the file itself is executed), a script with "#!"
// (its interpreter reads it through descriptor 3, the name the system gives it), and a script
// without (/bin/sh reads it through descriptor 3, and tells it its path). A program of its own
// starts with default signal handling, nothing blocked, and only the descriptors 0 to 2 of ours
// that are open, whatever the starting thread had.
TEST_F(RealStart, ZipInstallersStartInEachWayTheSystemRunsAFile) {
  const std::string script(kFakeInstaller.substr(5));
  struct Case {
    const char* name;
    std::string content;
    std::string self;  // below the folder, or as it is when it starts with "/"
    bool records_state;
  };
  const Case cases[] = {
      {"a program", read_file(START_RECORDER), "setup.exe", true},
      {"a script with #!", "#!/bin/sh\n" + script, "/dev/fd/3", false},
      {"a script without", "MZ=1\n" + script, "setup.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.content.empty());
    for (const auto& f : folders()) fs::remove_all(f);
    for (const char* suffix : {"", ".self", ".state"}) fs::remove(out_.string() + suffix);
    auto o = offer({"/opt/brimvale/brimvale", "two words"});
    auto r = [&] {
      const StartingThreadState hidden;
      return run_installer(o, make_zip(root_, {{"setup.exe", c.content}}), system_);
    }();
    ASSERT_TRUE(r) << update_error_message(r.error());
    ASSERT_TRUE(wait_for_file(out_, 20s)) << "the installer did not run (its errors are above)";
    EXPECT_EQ(recorded_args(out_), (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "two words"}));
    EXPECT_EQ(self(), c.self.starts_with("/") ? c.self : (folders()[0] / c.self).string());
    if (c.records_state) {
      EXPECT_EQ(state(), StartingThreadState::clean());
    }
  }
}

// A program started by its path (msiexec, the restart) starts as clean as one started through the
// update folder's descriptor, whatever the starting thread had.
TEST_F(RealStart, ProgramsStartedByPathStartClean) {
  using transom::platform::ProcessLauncher;
  const std::pair<const char*, std::function<bool()>> roads[] = {
      {"shell_execute",
       [] { return ProcessLauncher::shell_execute(START_RECORDER, "/i \"two words\"") == ProcessLauncher::STARTED; }},
      {"spawn",
       [] {
         const std::string args[] = {"/i", "two words"};
         return ProcessLauncher::spawn(START_RECORDER, args).has_value();
       }},
  };
  for (const auto& [road, start] : roads) {
    SCOPED_TRACE(road);
    for (const char* suffix : {"", ".self", ".state"}) fs::remove(out_.string() + suffix);
    const bool started = [&] {
      const StartingThreadState hidden;
      return start();
    }();
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_file(out_, 20s)) << "the program did not run (its errors are above)";
    EXPECT_EQ(recorded_args(out_), (std::vector<std::string>{"/i", "two words"}));
    EXPECT_EQ(self(), START_RECORDER);
    EXPECT_EQ(state(), StartingThreadState::clean());
  }
}


// ---- starts where close_range is refused ------------------------------------------------------

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;  // no filter for this architecture here
#endif
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the filter reads a descriptor as its argument's low half");

// A kernel before 5.9, or a container's filter of such a host: close_range fails with ENOSYS. And
// with `untouched`, descriptor numbers that nothing holds: a close or fcntl of one of them ends the
// process at once (SIGSYS), as only a start that goes through the numbers one by one makes it.
bool refuse_close_range(std::optional<std::pair<int, int>> untouched) {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
  };
  if (untouched) {
    const auto [first, last] = *untouched;
    filter.insert(filter.end(), {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<std::uint32_t>(first), 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, static_cast<std::uint32_t>(last), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    });
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// The descriptors of this process.
std::set<int> open_descriptors() {
  std::set<int> open;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return open;
  while (const dirent* e = readdir(fds)) {
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(fds)) open.insert(std::atoi(e->d_name));
  }
  closedir(fds);
  return open;
}

// Run in a child process of the test, which the filter and the limit stay with: the descriptor
// limit raised to `wanted` (as far as the hard limit lets, which only CAP_SYS_RESOURCE may raise),
// two descriptors without close-on-exec (one low, one near the limit), close_range refused, and,
// with `hide_proc`, an empty /proc. `start` starts the program, which is waited for. What came of
// it, as text.
std::string start_without_close_range(const std::function<bool()>& start, rlim_t wanted, bool hide_proc) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return std::string("getrlimit: ") + std::strerror(errno);
  if (const rlimit raised{wanted, wanted}; files.rlim_max < wanted && setrlimit(RLIMIT_NOFILE, &raised) == 0) {
    files.rlim_max = wanted;
  }
  files.rlim_cur = std::min(wanted, files.rlim_max);
  if (setrlimit(RLIMIT_NOFILE, &files) != 0) return std::string("setrlimit: ") + std::strerror(errno);
  const int limit = static_cast<int>(std::min<rlim_t>(files.rlim_cur, INT_MAX));
  const int low = open("/dev/null", O_RDONLY);
  const int high = low < 0 ? -1 : dup2(low, std::min(1'000'000, limit - 1));
  if (high < 0) return std::string("no descriptors to leave open: ") + std::strerror(errno);
  // Every number between the highest descriptor below `high` and `high` itself is held by nothing.
  // The lowest of them are left out of the watched range: what this process opens from here on
  // (the start's own files, the listing of /proc/self/fd) gets the lowest free numbers, and closes
  // them again.
  const std::set<int> held = open_descriptors();
  const auto at = held.find(high);
  if (at == held.end() || at == held.begin()) return "cannot list our descriptors";
  constexpr int kLeftForOpening = 1024;
  const int watched_from = *std::prev(at) + kLeftForOpening;
  if (high - watched_from < 2) return "no free numbers below " + std::to_string(high);
  if (hide_proc && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("none", "/proc", "tmpfs", 0, nullptr) != 0)) {
    return std::string("cannot hide /proc: ") + std::strerror(errno);
  }
  std::optional<std::pair<int, int>> untouched;
  if (!hide_proc) untouched = std::pair{watched_from, high - 1};
  if (!refuse_close_range(untouched)) return std::string("seccomp: ") + std::strerror(errno);
  if (syscall(SYS_close_range, 3u, 3u, 0u) == 0 || errno != ENOSYS) return "close_range is not refused";

  std::string out = start() ? "started" : "not started";
  int status = 0;
  const pid_t program = waitpid(-1, &status, 0);
  if (program < 0) {
    out += ", no program";
  } else if (WIFSIGNALED(status)) {
    out += ", the program ended by signal " + std::to_string(WTERMSIG(status));
    if (WTERMSIG(status) == SIGSYS) out += " (descriptor numbers that nothing holds were touched)";
  } else {
    out += ", the program ended with " + std::to_string(WEXITSTATUS(status));
  }
  out += fcntl(low, F_GETFD) >= 0 && fcntl(high, F_GETFD) >= 0 ? ", ours still open here" : ", ours closed here";
  return out;
}

// The descriptors line of what the start recorder wrote.
std::string descriptors_of(const std::string& state) {
  const std::size_t at = state.find("descriptors:");
  return at == std::string::npos ? state : state.substr(at, state.find('\n', at) - at);
}

// A start where close_range is refused and the descriptor limit is high does not go through every
// number up to the limit (minutes at the 1,073,741,816 that some container runtimes give: a number
// that nothing holds, touched, ends the start), and no descriptor of ours without close-on-exec is
// inherited, whichever way the program is started; where /proc cannot be read either, the start
// goes through every number, and still none is inherited. Ours stay open in the starting process.
TEST_F(RealStart, StartsWhereCloseRangeIsRefusedArePromptAndClean) {
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp filter for this architecture";
  using transom::platform::ProcessLauncher;
  const auto by_path = [] {
    return ProcessLauncher::shell_execute(START_RECORDER, "/i \"two words\"") == ProcessLauncher::STARTED;
  };
  const auto in_folder = [this](std::string content) {
    return [this, zip = make_zip(root_, {{"setup.exe", std::move(content)}})] {
      return run_installer(offer({"/opt/brimvale/brimvale", "two words"}), zip, system_).has_value();
    };
  };
  struct Road {
    const char* name;
    std::function<bool()> start;
    bool hide_proc;
    std::vector<std::string> args;
    std::string interpreted;  // " 3" where an interpreter is given the file as descriptor 3
  };
  const Road roads[] = {
      {"by path", by_path, false, {"/i", "two words"}, ""},
      {"a program in the update folder", in_folder(read_file(START_RECORDER)), false,
       {"/P", "/UPDATE", "/R", "/ARGS", "two words"}, ""},
      {"a script in the update folder that its interpreter reads", in_folder("#!" START_RECORDER "\n"), false,
       {"/dev/fd/3", "/P", "/UPDATE", "/R", "/ARGS", "two words"}, " 3"},
      {"by path, where /proc cannot be read", by_path, true, {"/i", "two words"}, ""},
  };
  std::string standard = "descriptors:";
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) standard += " " + std::to_string(fd);
  }
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    for (const char* suffix : {"", ".self", ".state"}) fs::remove(out_.string() + suffix);
    // Where /proc cannot be read, the start and the recorder each go through every number.
    const rlim_t limit = road.hide_proc ? 65'536 : 1'048'576;
    const ChildReport report =
        in_child([&] { return start_without_close_range(road.start, limit, road.hide_proc); }, 20s);
    const std::string& got = report.text;
    ASSERT_TRUE(report.ended) << "the start did not end within 20 s; so far: " << got;
    ASSERT_TRUE(WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0)
        << "the test's child ended with status " << report.status;
    if (got.starts_with("cannot hide /proc")) {
      std::cerr << road.name << ": not run, " << got << "\n";
      continue;
    }
    EXPECT_EQ(got, "started, the program ended with 0, ours still open here");
    if (!got.starts_with("started, the program ended with 0")) continue;
    EXPECT_EQ(recorded_args(out_), road.args);
    EXPECT_EQ(descriptors_of(state()), standard + road.interpreted);
  }
}

}  // namespace
}  // namespace brimvale::update
