/*
 * Resolves the user's standard folders from GLib and the environment into absolute paths, each
 * failure carried as a readable message in std::expected. absolute_or_error is the shared gate: a
 * null, empty or relative answer becomes an error, not a path. private_runtime_dir picks a folder
 * for an instance lock and socket: $XDG_RUNTIME_DIR first, made if missing, then a per-user
 * transom-<euid> folder under the temp folder and /tmp, each passing usable_for_instance before it
 * is returned. folder_sharing separately classes a folder by its owner and write bits.
 */
#include "transom/folders.hpp"

#include <glib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "transom/platform/local_socket.hpp"

namespace transom::folders {
namespace {

std::expected<std::filesystem::path, std::string> absolute_or_error(const char* dir, const char* what) {
  if (dir == nullptr || *dir == '\0') return std::unexpected(std::string("the system reports no ") + what);
  std::filesystem::path p(dir);
  // A relative answer would resolve against whatever the working directory is, so it is refused
  // like a missing one.
  if (!p.is_absolute()) return std::unexpected(std::string("the ") + what + " is not an absolute path");
  return p;
}

// A folder we own, mode 0700, not a link: safe for the instance lock and the hand-off socket.
std::expected<void, std::string> check_private(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat does not follow a link, so a symlink standing at dir fails the S_ISDIR test below
  // instead of lending its target's mode and owner.
  if (lstat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  // Any group or other bit fails: mode 0750 leaves 0050 here, while 0700 leaves 0.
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
      // The link names the running binary, so its parent is the folder the executable sits in.
      auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) return std::unexpected("the executable's folder is not known: " + ec.message());
      return exe.parent_path();
    }
  }
  // Reached only for a value outside the cases above.
  return std::unexpected(std::string("unknown folder"));
}

std::filesystem::path temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && *t != '\0') return std::filesystem::path(t);
  // An empty TMPDIR counts as unset; a relative one is returned as given, and private_runtime_dir
  // skips it.
  return "/tmp";
}

std::expected<FolderSharing, int> folder_sharing(const std::filesystem::path& folder) {
  // O_PATH needs no read right on the folder itself, so fstat works even on a folder the user
  // cannot list.
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  const int error = ::fstat(fd, &st) != 0 ? errno : 0;
  ::close(fd);
  if (error != 0) return std::unexpected(error);
  // Root-owned folders are accepted like our own, so system folders can still be Guarded.
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return FolderSharing::OthersFolder;
  // Writable by others without the sticky bit means others may delete or rename entries; /tmp at
  // mode 1777 has the bit and stays Guarded.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return FolderSharing::OpenToOthers;
  return FolderSharing::Guarded;
}

namespace {

// Makes `dir` and its missing parents, each 0700, as the toolkit makes the runtime folder.
void make_private_folders(const std::filesystem::path& dir) {
  // A path iterates as "/", then each name, so partial grows /run, /run/user and so on; existing
  // parts give EEXIST, and any other failure stops, leaving usable_for_instance to report it.
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// Whether the lock file and the socket `socket_name` can be made in `dir`: private to us,
// writable, and short enough for a socket address.
std::expected<void, std::string> usable_for_instance(const std::filesystem::path& dir, std::string_view socket_name) {
  // Checked first because a socket path longer than the platform allows cannot be bound at all.
  if ((dir / socket_name).native().size() > platform::max_socket_path_length()) {
    return std::unexpected(dir.string() + " is too long a path for a socket in it");
  }
  if (auto ok = check_private(dir); !ok) return ok;
  // AT_EACCESS tests with the effective ids, the same identity check_private compares the owner
  // with.
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return std::unexpected(dir.string() + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> private_runtime_dir(std::string_view socket_name) {
  // The same rule for every launch, whatever the folders looked like before: a missing runtime
  // folder is made here, not left for the toolkit to make after a first launch chose another.
  std::string why = "no runtime folder";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    const std::filesystem::path dir(runtime);
    make_private_folders(dir);
    auto ok = usable_for_instance(dir, socket_name);
    if (ok) return dir;
    why = ok.error();
  }
  // The euid in the name keeps users apart in a shared temp folder; one that another user made
  // first fails check_private.
  const std::string own = "transom-" + std::to_string(geteuid());
  for (const std::filesystem::path& tmp : {temp_dir(), std::filesystem::path("/tmp")}) {
    if (!tmp.is_absolute()) continue;
    const std::filesystem::path dir = tmp / own;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      why = dir.string() + ": " + std::strerror(errno);
      continue;
    }
    auto ok = usable_for_instance(dir, socket_name);
    if (ok) return dir;
    why = ok.error();
  }
  // why holds the message of the last candidate that failed.
  return std::unexpected(why);
}

}  // namespace transom::folders
