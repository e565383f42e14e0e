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
// A per-user private runtime folder: $XDG_RUNTIME_DIR, else /tmp/transom-<uid> (created 0700,
// owner and mode checked). An error when neither can be had safely.
std::expected<std::filesystem::path, std::string> private_runtime_dir();

}  // namespace transom::folders
