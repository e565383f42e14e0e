#pragma once
// The system temporary folder, in which the installer hand-off makes its update folder, and the
// check that another user cannot change what is made there.
//
// The update folder is held open once made, and the installer in it is started through it; but
// two starts still name a file by its path: msiexec reads the package by the path on its command
// line, and a script without "#!" is told its path as $0. In a temporary folder where another user
// can rename entries (writable by others and without the sticky bit, or another user's own), that
// user could put something of theirs at either path after every check. Such a folder is refused,
// not replaced by another: the update folder stays where the rules put it, the system temporary
// folder, and a user who set $TMPDIR so learns why the update did not install.
#include <expected>
#include <filesystem>

#include "brimvale/update/errors.hpp"

namespace brimvale::update {

// $TMPDIR when set, else /tmp; relative to the current folder when relative.
std::filesystem::path system_temp_folder();

// Io, naming `folder`, when another user could rename what is in it, as the folder that its path
// leads to is now (links followed):
//   "other users may write in the temporary folder, which lacks the sticky bit at path \"<folder>\""
//     group or others may write in it and it has no sticky bit;
//   "the temporary folder belongs to another user at path \"<folder>\""
//     its owner is neither this user nor root.
// A folder that cannot be reached at all passes: the update folder cannot be made in it either,
// and its own Io error names the path it tried.
std::expected<void, IoError> check_temp_folder(const std::filesystem::path& folder);

}  // namespace brimvale::update
