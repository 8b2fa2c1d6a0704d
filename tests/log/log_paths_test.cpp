// Module folder, root folder and module stem from the library's path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "log/log.h"
#include "log_test_util.h"
#include "platform/files.h"

namespace zarv::log {
namespace {

// The module folder runs through the last separator, the root folder drops one more level, and the
// stem is the file name up to its first dot: "/opt/app/bin/libZarvComm.so.1" gives
// "/opt/app/bin/", "/opt/app/" and "libZarvComm". Without a parent the root equals the module
// folder. A null, empty or separator-free path gives the separator alone and the stem "zarv".
TEST(ModulePaths, SplitsTheLibraryPath) {
  struct Case {
    const char* name;
    const char* path;
    char separator;
    const char* moduleFolder;
    const char* rootFolder;
    const char* stem;
  };
  const Case cases[] = {
      {"windows install", "C:\\App\\bin\\ZarvComm.dll", '\\', "C:\\App\\bin\\", "C:\\App\\", "ZarvComm"},
      {"posix install", "/opt/app/bin/libZarvComm.so.1", '/', "/opt/app/bin/", "/opt/app/", "libZarvComm"},
      {"stem ends at first dot", "C:\\App\\bin\\Zarv.Comm.dll", '\\', "C:\\App\\bin\\", "C:\\App\\", "Zarv"},
      {"library in the top folder", "/libZarvComm.so", '/', "/", "/", "libZarvComm"},
      {"one folder, no parent", "bin/ZarvComm.so", '/', "bin/", "bin/", "ZarvComm"},
      {"no separator keeps the default stem", "ZarvComm.dll", '\\', "\\", "\\", "zarv"},
      {"unknown path", nullptr, '/', "/", "/", "zarv"},
      {"empty path", "", '/', "/", "/", "zarv"},
      {"name without stem", "/opt/app/bin/.so", '/', "/opt/app/bin/", "/opt/app/", "zarv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto paths = std::make_unique<ModulePaths>();
    ComputeModulePaths(c.path, c.separator, paths.get());
    EXPECT_STREQ(paths->moduleFolder, c.moduleFolder);
    EXPECT_STREQ(paths->rootFolder, c.rootFolder);
    EXPECT_STREQ(paths->moduleStem, c.stem);
  }
}

TEST(ModulePaths, TooLongPathCountsAsUnknown) {
  // The folder name alone has kMaxPath characters, so the whole path exceeds the limit. The
  // fallback values must come back, not a path cut short.
  std::string path = "/" + std::string(platform::kMaxPath, 'a') + "/libZarvComm.so";
  auto paths = std::make_unique<ModulePaths>();
  ComputeModulePaths(path.c_str(), '/', paths.get());
  EXPECT_STREQ(paths->rootFolder, "/");
  EXPECT_STREQ(paths->moduleStem, "zarv");
}

// The module holding the log code is this test program here.
TEST(ModulePaths, InitFindsTheLoadedModule) {
  namespace fs = std::filesystem;
  if (platform::kPathSeparator != '/')
    GTEST_SKIP() << "reads /proc; the C host test checks the DLL's own path";
  fs::path self = fs::canonical("/proc/self/exe");
  InitModulePaths();
  std::string stem = self.filename().string();
  // Same cut at the first dot as in ComputeModulePaths; without a dot, find gives npos and the
  // whole name stays.
  stem = stem.substr(0, stem.find('.'));
  EXPECT_EQ(std::string(ModuleFolder()), self.parent_path().string() + "/");
  EXPECT_EQ(std::string(RootFolder()), self.parent_path().parent_path().string() + "/");
  EXPECT_EQ(std::string(ModuleStem()), stem);
  // Same reset as in LogFixture's TearDown, so the paths found here don't stay set for later tests
  // in this process.
  ResetForTesting("", nullptr);
}

}  // namespace
}  // namespace zarv::log
