#include "transom/folders.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace transom::folders {
namespace {

std::expected<std::filesystem::path, std::string> absolute_or_error(const char* dir, const char* what) {
  if (dir == nullptr || *dir == '\0') return std::unexpected(std::string("the system reports no ") + what);
  std::filesystem::path p(dir);
  if (!p.is_absolute()) return std::unexpected(std::string("the ") + what + " is not an absolute path");
  return p;
}

// A folder we own, mode 0700, not a link: safe for the instance lock and the hand-off socket.
std::expected<void, std::string> check_private(const std::filesystem::path& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  if ((st.st_mode & 0077) != 0) return std::unexpected(dir.string() + " is open to other users");
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_app_data() {
  return absolute_or_error(g_get_user_config_dir(), "roaming application-data folder");
}

std::expected<std::filesystem::path, std::string> local_app_data() {
  return absolute_or_error(g_get_user_data_dir(), "local application-data folder");
}

std::filesystem::path temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && *t != '\0') return std::filesystem::path(t);
  return "/tmp";
}

std::expected<std::filesystem::path, std::string> private_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    std::filesystem::path p(runtime);
    if (check_private(p)) return p;
  }
  std::filesystem::path p = std::filesystem::path("/tmp") / ("transom-" + std::to_string(geteuid()));
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(p.string() + ": " + std::strerror(errno));
  }
  if (auto ok = check_private(p); !ok) return std::unexpected(ok.error());
  return p;
}

}  // namespace transom::folders
