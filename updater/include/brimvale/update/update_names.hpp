#pragma once
// The names that the installer hand-off gives what it puts on disk, and the longest of them for
// a version: the feed refuses a version whose names would not fit a file system's name, before
// anything is offered or downloaded (release.hpp), and the hand-off makes them (installer.hpp),
// both from the functions below.
#include <cstddef>
#include <string>
#include <string_view>

namespace brimvale::update {

// "<app>-<version>-updater-", followed by update_folder_random_characters characters.
std::string update_folder_prefix(std::string_view app_name, std::string_view version);
inline constexpr std::size_t update_folder_random_characters = 6;

// "<app>-<version>-installer" + extension (".exe" or ".msi").
std::string installer_file_name(std::string_view app_name, std::string_view version, std::string_view extension);

// The longest name that a file system takes for one file or folder, in bytes: NAME_MAX of Linux
// and the other POSIX systems, and the 255 of NTFS (in UTF-16 units there, which a name of bytes
// never has more of).
inline constexpr std::size_t max_file_name_length = 255;

// The longest of the names that the hand-off gives for `version`: the update folder's, with its
// random characters, and the installer file's with either extension.
std::size_t longest_update_name(std::string_view app_name, std::string_view version);

}  // namespace brimvale::update
