// Modules opened from beside the executable, and only from there.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "transom/platform/module.hpp"

namespace {

// The folder of a library that the loader finds along its own path by its bare name.
std::filesystem::path folder_of_libc() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&std::printf), &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::path(info.dli_fname).parent_path();
}

TEST(Module, OpenedOnlyFromTheExecutablesOwnFolder) {
  const std::filesystem::path libc_folder = folder_of_libc();
  ASSERT_FALSE(libc_folder.empty());
  // A program in that folder finds it there.
  EXPECT_TRUE(transom::platform::open_module_beside(libc_folder / "program", "libc.so.6"));
  // With the executable's folder unknown the name is not looked up elsewhere, though the
  // library path holds a library of that name.
  struct Case {
    const char* executable;
    const char* want;
  };
  const Case cases[] = {
      {"", "libc.so.6: cannot be opened: the folder of the program's executable is unknown"},
      {"program", "libc.so.6: cannot be opened: the folder of the program's executable is unknown (\"program\" is no absolute path)"},
      {"bin/program", "libc.so.6: cannot be opened: the folder of the program's executable is unknown (\"bin/program\" is no absolute path)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    auto opened = transom::platform::open_module_beside(c.executable, "libc.so.6");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.want);
  }
}

}  // namespace
