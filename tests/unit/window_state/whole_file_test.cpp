// The placement file's read and replace on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "transom/platform/whole_file.hpp"

using transom::platform::read_regular_file;
using transom::platform::replace_file;

namespace {

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/placement-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// A process id that no process has any more.
pid_t gone_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(WholeFile, ReplaceWritesBesideAndRenamesOver) {
  auto path = dir_ / ".window-state.json";
  ASSERT_TRUE(replace_file(path, "{}").has_value());
  EXPECT_EQ(read_regular_file(path).value(), "{}");
  chmod(path.c_str(), 0600);
  struct stat before {};
  stat(path.c_str(), &before);
  ASSERT_TRUE(replace_file(path, "{\n}").has_value());
  struct stat after {};
  stat(path.c_str(), &after);
  EXPECT_EQ(read_regular_file(path).value(), "{\n}");
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file, not the old one rewritten
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
  // A folder that cannot be written leaves the old file untouched and reports why.
  EXPECT_FALSE(replace_file(dir_ / "missing" / "f.json", "{}").has_value());
  EXPECT_FALSE(read_regular_file(dir_ / "missing.json").has_value());
}

TEST_F(WholeFile, TemporaryFilesOfGoneProcessesAreClearedAndLiveOnesKept) {
  auto path = dir_ / ".window-state.json";
  auto temp_of = [&](pid_t pid) { return std::filesystem::path(path.string() + ".new-" + std::to_string(pid)); };
  const auto gone = temp_of(gone_pid());
  const auto live = temp_of(getppid());
  const auto own = temp_of(getpid());          // an earlier process of the same id died mid-write
  const auto other = dir_ / ".window-state.json.new-x1";  // not one of ours
  for (const auto& p : {gone, live, own, other}) std::ofstream(p) << "x";
  ASSERT_TRUE(replace_file(path, "{}").has_value());
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(read_regular_file(path).value(), "{}");
}

TEST_F(WholeFile, OnlyARegularFileIsReadAndNothingWaits) {
  auto fifo = dir_ / "fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto read = read_regular_file(fifo);  // would block for ever on a plain open
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().find("not a regular file"), std::string::npos) << read.error();
  EXPECT_FALSE(read_regular_file(dir_).has_value());
}

}  // namespace
