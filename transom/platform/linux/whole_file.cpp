// Whole-file read and atomic replace with POSIX calls.
#include "transom/platform/whole_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace transom::platform {
namespace {

std::string errno_text(const std::filesystem::path& path, const char* what, int e) {
  return path.string() + ": " + what + ": " + std::strerror(e);
}

// The pid in "<file name>.new-<pid>", or 0 when `name` is not such a name.
pid_t temp_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return 0;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return 0;
  return pid;
}

// Removes the temporary files of saves whose process is gone. A live process (also one of
// another user, which answers EPERM) keeps its file.
void remove_abandoned_temps(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".new-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    const pid_t pid = temp_owner(entry.path().filename().native(), prefix);
    if (pid == 0 || pid == getpid()) continue;
    if (kill(pid, 0) != 0 && errno == ESRCH) unlink(entry.path().c_str());
  }
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
  // Non-blocking: opening a FIFO for reading would otherwise wait for a writer, for ever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno_text(path, "open", errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(path.string() + ": not a regular file");
  }
  std::string content;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(errno_text(path, "read", e));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view content) {
  remove_abandoned_temps(path);
  const std::filesystem::path temp = path.string() + ".new-" + std::to_string(getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == EEXIST) {  // left by an earlier process of the same id that died mid-write
    unlink(temp.c_str());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  }
  if (fd < 0) return std::unexpected(errno_text(temp, "create", errno));
  auto fail = [&](const char* what) {
    int e = errno;
    ::close(fd);
    unlink(temp.c_str());
    return std::unexpected(errno_text(temp, what, e));
  };
  struct stat old {};
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    int e = errno;
    unlink(temp.c_str());
    return std::unexpected(errno_text(temp, "close", e));
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(temp.c_str());
    return std::unexpected(errno_text(path, "rename", e));
  }
  // Make the rename itself durable.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace transom::platform
