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

std::expected<std::filesystem::path, std::string> user_folder(UserFolder which) {
  auto special = [](GUserDirectory d, const char* what) { return absolute_or_error(g_get_user_special_dir(d), what); };
  switch (which) {
    case UserFolder::Home: return absolute_or_error(g_get_home_dir(), "home folder");
    case UserFolder::Cache: return absolute_or_error(g_get_user_cache_dir(), "cache folder");
    case UserFolder::Runtime: return absolute_or_error(std::getenv("XDG_RUNTIME_DIR"), "runtime folder ($XDG_RUNTIME_DIR)");
    case UserFolder::Desktop: return special(G_USER_DIRECTORY_DESKTOP, "desktop folder");
    case UserFolder::Documents: return special(G_USER_DIRECTORY_DOCUMENTS, "documents folder");
    case UserFolder::Downloads: return special(G_USER_DIRECTORY_DOWNLOAD, "downloads folder");
    case UserFolder::Music: return special(G_USER_DIRECTORY_MUSIC, "music folder");
    case UserFolder::Pictures: return special(G_USER_DIRECTORY_PICTURES, "pictures folder");
    case UserFolder::PublicShare: return special(G_USER_DIRECTORY_PUBLIC_SHARE, "public folder");
    case UserFolder::Templates: return special(G_USER_DIRECTORY_TEMPLATES, "templates folder");
    case UserFolder::Videos: return special(G_USER_DIRECTORY_VIDEOS, "videos folder");
    case UserFolder::Executable: {
      std::error_code ec;
      auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) return std::unexpected("the executable's folder is not known: " + ec.message());
      return exe.parent_path();
    }
  }
  return std::unexpected(std::string("unknown folder"));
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
