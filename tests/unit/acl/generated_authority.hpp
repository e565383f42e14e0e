#pragma once
// The command authority built by the emitted code from the shell's permission files and the
// capability "default", made once for the tests of this folder.
#include <stdexcept>

#include "acl_catalog.hpp"

inline const transom::CommandAuthority& generated_authority() {
  static const transom::CommandAuthority a = [] {
    auto made = brimvale::generated::make_command_authority();
    if (!made) throw std::runtime_error(made.error());
    return std::move(*made);
  }();
  return a;
}
