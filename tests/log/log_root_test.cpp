// The root of the log and etc trees: the library's, ZARVCOMM_HOME, or the
// per-user folder when the library's cannot be written. An unwritable folder is
// made with a path below a regular file, which refuses every user, root too.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "log/log.h"
#include "platform/files.h"

namespace zarv::log {
namespace {

namespace fs = std::filesystem;

// Roots are compared as text and carry their trailing separator, so that "log" can be appended to
// one directly.
std::string WithSep(const fs::path& p) { return p.string() + platform::kPathSeparator; }

TEST(LogRoot, EnvironmentThenLibraryThenPerUserFolder) {
  const fs::path base = fs::path(::testing::TempDir()) / "zarv_log_root";
  // The folder name is fixed, so leftovers of a run that stopped early must go first. An old
  // "state" folder, for one, would hide a fallback that fails to make the parents.
  fs::remove_all(base);
  fs::create_directories(base / "lib");
  { std::ofstream(base / "plain_file") << "x"; }
  const std::string writable = WithSep(base / "lib");
  const std::string blocked = WithSep(base / "plain_file" / "prefix");
  // None of the three levels exists yet, so the fallback case passes only if the parents are made
  // too. The text has no trailing separator; the expected root adds it.
  const std::string user = (base / "state" / "deep" / "zarvcomm").string();
  const std::string env = (base / "home").string();
  const std::string blockedUser = (base / "plain_file" / "state").string();
  struct Case {
    const char* name;
    std::string derived;
    const char* envRoot;
    const char* userRoot;
    std::string root;
    RootSource source;
  } cases[] = {
      {"a writable library root stays", writable, nullptr, user.c_str(), writable, RootSource::kLibrary},
      {"an empty variable counts as unset", writable, "", user.c_str(), writable, RootSource::kLibrary},
      {"the variable wins, even over a writable root", writable, env.c_str(), user.c_str(), WithSep(env),
       RootSource::kEnvironment},
      {"the variable is taken as it is", blocked, blocked.c_str(), user.c_str(), blocked,
       RootSource::kEnvironment},
      {"an unwritable root falls back, parents made", blocked, nullptr, user.c_str(), WithSep(user),
       RootSource::kUser},
      {"no per-user folder keeps the library's", blocked, nullptr, nullptr, blocked, RootSource::kLibrary},
      {"an unwritable per-user folder keeps the library's", blocked, nullptr, blockedUser.c_str(), blocked,
       RootSource::kLibrary},
  };
  // Each case gets a fresh RootChoice, so a field that ChooseRoot leaves unset cannot pass with
  // the value of the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto choice = std::make_unique<RootChoice>();
    ChooseRoot(c.derived.c_str(), c.envRoot, c.userRoot, choice.get());
    EXPECT_EQ(std::string(choice->root), c.root);
    EXPECT_EQ(choice->source, c.source);
    // The log/zarv folder is expected only under a library or per-user root that could be written.
    // A root from the variable is taken without that check, as the case with a blocked one shows,
    // and nothing can exist below `blocked`.
    if (c.source != RootSource::kEnvironment && c.root != blocked) {
      EXPECT_TRUE(fs::is_directory(std::string(choice->root) + "log" + platform::kPathSeparator + "zarv"));
    }
  }
  // A writable root is tested, not just made: nothing of the probe is left behind.
  EXPECT_TRUE(fs::is_empty(base / "lib" / "log" / "zarv"));
  fs::remove_all(base);
}

TEST(LogRoot, FolderWritableAndEnvironmentText) {
  const fs::path base = fs::path(::testing::TempDir()) / "zarv_log_probe";
  fs::remove_all(base);
  fs::create_directories(base);
  { std::ofstream(base / "file") << "x"; }
  EXPECT_TRUE(platform::FolderWritable(base.string().c_str()));
  EXPECT_FALSE(platform::FolderWritable((base / "file").string().c_str()));
  // A missing folder counts as unwritable here; the probe is not expected to create it.
  EXPECT_FALSE(platform::FolderWritable((base / "missing").string().c_str()));
  EXPECT_FALSE(platform::FolderWritable(""));
  char text[8];
  EXPECT_FALSE(platform::EnvironmentText("ZARV_TEST_SURELY_UNSET_VARIABLE", text, sizeof text));
  char folder[platform::kMaxPath];
  // An account may have no per-user folder, and then there is nothing to compare.
  if (platform::UserStateFolder(folder, sizeof folder)) {
    const std::string f = folder;
#if defined(_WIN32)
    const std::string tail = "\\ZarvComm";
#else
    const std::string tail = "/zarvcomm";
#endif
    // Compares only the end, since the start depends on the account. Outside Windows these are the
    // last 9 characters, so a trailing separator would fail.
    EXPECT_EQ(f.substr(f.size() - tail.size()), tail) << f;
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace zarv::log
