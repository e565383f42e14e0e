#pragma once
// What a PrivateFolder holds open, for the platform's own code on Linux: the process launcher
// starts a file in the folder through it, and tests reach the folder's files as the launcher
// does. The portable interface (transom/platform/private_folder.hpp) says nothing of descriptors.
#include "transom/platform/private_folder.hpp"

namespace transom::platform {

class PrivateFolderAccess {
 public:
  // The folder opened for reading (O_RDONLY | O_DIRECTORY): `folder`'s and its copies', closed with
  // the last of them, never by the caller.
  static int descriptor(const PrivateFolder& folder) { return folder.open_->fd; }
};

}  // namespace transom::platform
