#pragma once
// The user's known folders, as the shell uses them.
#include <expected>
#include <filesystem>
#include <string>

namespace transom::folders {

// The roaming application-data folder (here: the XDG config home).
std::expected<std::filesystem::path, std::string> roaming_app_data();
// The local application-data folder (here: the XDG data home).
std::expected<std::filesystem::path, std::string> local_app_data();
// The temporary folder: $TMPDIR when set, else /tmp.
std::filesystem::path temp_dir();
// The user's other folders, as the path plug-in names them (XDG base and user directories).
enum class UserFolder { Home, Cache, Runtime, Desktop, Documents, Downloads, Music, Pictures, PublicShare, Templates, Videos, Executable };
// An error when the system names no such folder (Runtime: when $XDG_RUNTIME_DIR is not set).
std::expected<std::filesystem::path, std::string> user_folder(UserFolder which);
// A per-user private runtime folder: $XDG_RUNTIME_DIR, else /tmp/transom-<uid> (created 0700,
// owner and mode checked). An error when neither can be had safely.
std::expected<std::filesystem::path, std::string> private_runtime_dir();

}  // namespace transom::folders
