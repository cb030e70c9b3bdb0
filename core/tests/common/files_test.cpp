#include "common/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/files_test_support.hpp"

namespace quarnelith {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quarnelith-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " +
                                      std::to_string(err) + ")"; }

// Bytes that differ from another seed's at almost every position, so a partly new file shows.
std::string pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 17) % 251);
  return bytes;
}

// Empty when the file at path holds want, else how it differs: large contents print badly.
std::string difference(const fs::path& path, const std::string& want) {
  auto got = read_file(path.string());
  if (!got) return got.error().text();
  if (*got == want) return "";
  size_t at = 0;
  while (at < got->size() && at < want.size() && (*got)[at] == want[at]) ++at;
  return std::to_string(got->size()) + " bytes, " + std::to_string(want.size()) +
         " wanted, first difference at " + std::to_string(at);
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST_F(FilesTest, WriteThenReadRoundTrips) {
  const std::string bytes("a\0b\xFF", 4);
  ASSERT_TRUE(write_file(path("f"), bytes));
  EXPECT_EQ(read_file(path("f")).value(), bytes);
  ASSERT_TRUE(write_file(path("f"), "shorter"));
  EXPECT_EQ(read_file(path("f")).value(), "shorter");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1)
      << "no temporary file is left behind";
}

TEST_F(FilesTest, ReadErrorsCarryOsText) {
  struct Case {
    std::string path;
    std::string detail;
  };
  const Case cases[] = {
      {path("missing"), os_text(ENOENT)},
      {dir_.string(), os_text(EISDIR)},
      {std::string("a\0b", 3), "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    auto r = read_file(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind(), ErrorKind::kIo);
    EXPECT_EQ(r.error().detail(), c.detail) << c.path;
  }
}

TEST_F(FilesTest, TextReadRejectsInvalidUtf8) {
  ASSERT_TRUE(write_file(path("bad"), "ok \xC3("));
  auto r = read_text_file(path("bad"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "IO error: stream did not contain valid UTF-8");
}

TEST_F(FilesTest, ExistingFileKeepsModeAndNewFileFollowsUmask) {
  ASSERT_TRUE(write_file(path("keep"), "x"));
  ::chmod(path("keep").c_str(), 0640);
  ASSERT_TRUE(write_file(path("keep"), "y"));
  struct stat st;
  ASSERT_EQ(::stat(path("keep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const mode_t old = ::umask(022);
  ASSERT_TRUE(write_file(path("new"), "x"));
  ::umask(old);
  ASSERT_EQ(::stat(path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(FilesTest, FailedWriteKeepsExistingFile) {
  // A directory in the way of the target: the write fails and nothing else changes.
  fs::create_directories(dir_ / "sub");
  auto r = write_file((dir_ / "sub").string(), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::kIo);
  // A missing directory fails with ENOENT.
  r = write_file(path("no/such/file"), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), os_text(ENOENT));
  ASSERT_TRUE(write_file(path("kept"), "original"));
  r = write_file(std::string(path("kept")) + std::string("\0", 1), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(path("kept")).value(), "original");
}

// A directory that refuses new files, holding a file anyone may write: the file is written in
// place. A write that fails there, e.g. past the file-size limit, leaves every old byte.
TEST_F(FilesTest, FailedInPlaceWriteKeepsTheOldBytes) {
  struct Case {
    size_t old_size;
    size_t new_size;
    std::string expected;  // "ok" or the error
  };
  constexpr rlim_t kLimit = 200'000;
  const std::string too_large = "IO error: " + os_text(EFBIG);
  const Case cases[] = {
      {1'000, 300'000, too_large},
      {300'000, 250'000, too_large},  // shorter than the old file, but ends past the limit
      {300'000, 1'000, "ok"},
      {1'000, 5'000, "ok"},
      {1'000, 0, "ok"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path target = dir_ / ("f" + std::to_string(i));
    const std::string before = pattern(c.old_size, 1), after = pattern(c.new_size, 2);
    std::ofstream(target, std::ios::binary) << before;
    ::chmod(target.c_str(), 0666);
    ::chmod(dir_.c_str(), 0555);
    const std::string result =
        testing::run_limited(kLimit, [&] { return write_file(target.string(), after); });
    ::chmod(dir_.c_str(), 0755);
    EXPECT_EQ(result, c.expected) << "case " << i;
    EXPECT_EQ(difference(target, c.expected == "ok" ? after : before), "") << "case " << i;
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u) << "case " << i;
    EXPECT_EQ(entries(dir_).size(), i + 1) << "case " << i;
  }
}

// A set whose second or third file fails while staging leaves all the old files and no
// temporary file behind, whether the files would be renamed or written in place; one that
// stages commits every file.
TEST_F(FilesTest, SetWriteReplacesAllOrNone) {
  struct Case {
    const char* name;
    mode_t dir_mode;     // 0555: the directory refuses new files
    const char* second;  // the second target; the first is "a", the third "c"
    rlim_t limit;
    std::string expected;  // "ok" or the error
  };
  const std::string too_large = "IO error: " + os_text(EFBIG);
  const Case cases[] = {
      {"renamed", 0777, "b", RLIM_INFINITY, "ok"},
      {"in_place", 0555, "b", RLIM_INFINITY, "ok"},
      {"renamed_third_past_limit", 0777, "b", 200'000, too_large},
      {"in_place_third_past_limit", 0555, "b", 200'000, too_large},
      {"second_is_a_directory", 0777, "sub", RLIM_INFINITY, "IO error: " + os_text(EISDIR)},
      {"second_in_missing_directory", 0777, "no/b", RLIM_INFINITY,
       "IO error: " + os_text(ENOENT)},
  };
  const std::string old_bytes[] = {pattern(100, 1), pattern(100, 2), pattern(100, 3)};
  // The third is too large for the limit; the first two grow, so the in-place road reserves.
  const std::string new_bytes[] = {pattern(10'000, 4), pattern(10'000, 5), pattern(300'000, 6)};
  for (const Case& c : cases) {
    const fs::path dir = dir_ / c.name;
    fs::create_directories(dir / "sub");
    const fs::path old_files[] = {dir / "a", dir / "b", dir / "c"};
    for (int i = 0; i < 3; ++i) {
      std::ofstream(old_files[i], std::ios::binary) << old_bytes[i];
      ::chmod(old_files[i].c_str(), 0666);
    }
    const std::string targets[] = {old_files[0].string(), (dir / c.second).string(),
                                   old_files[2].string()};
    const FileWrite files[] = {{targets[0], new_bytes[0]}, {targets[1], new_bytes[1]},
                               {targets[2], new_bytes[2]}};
    ::chmod(dir.c_str(), c.dir_mode);
    const std::string result = testing::run_limited(c.limit, [&] { return write_files(files); });
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(result, c.expected) << c.name;
    for (int i = 0; i < 3; ++i) {
      const std::string& want = c.expected == "ok" ? new_bytes[i] : old_bytes[i];
      EXPECT_EQ(difference(old_files[i], want), "") << c.name << ", file " << i;
    }
    EXPECT_EQ(entries(dir), (std::set<std::string>{"a", "b", "c", "sub"})) << c.name;
  }
}

TEST_F(FilesTest, WritesThroughSymlinkToItsTarget) {
  ASSERT_TRUE(write_file(path("real"), "old"));
  fs::create_symlink(path("real"), path("link"));
  ASSERT_TRUE(write_file(path("link"), "new"));
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(read_file(path("real")).value(), "new");

  fs::create_symlink(path("absent"), path("dangling"));
  ASSERT_TRUE(write_file(path("dangling"), "made"));
  EXPECT_TRUE(fs::is_symlink(path("dangling")));
  EXPECT_EQ(read_file(path("absent")).value(), "made");
}

}  // namespace
}  // namespace quarnelith

namespace quarnelith {
namespace {

TEST_F(FilesTest, WritesTargetWithLongestPossibleName) {
  const std::string name(255, 'n');  // NAME_MAX: no room for a longer temporary name
  ASSERT_TRUE(write_file(path(name.c_str()), "x"));
  ASSERT_TRUE(write_file(path(name.c_str()), "y"));
  EXPECT_EQ(read_file(path(name.c_str())).value(), "y");
}

TEST_F(FilesTest, StepsOverLeftoverTemporaryFiles) {
  // What a killed process with this pid would have left behind, for the next names in line.
  for (int i = 0; i < 300; ++i) {
    const std::string leftover = ".quarnelith-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(i) + ".tmp";
    std::ofstream(path(leftover.c_str())) << "old";
  }
  ASSERT_TRUE(write_file(path("target"), "new"));
  EXPECT_EQ(read_file(path("target")).value(), "new");
}

TEST_F(FilesTest, CreatesDirectoriesWithTheirParents) {
  ASSERT_TRUE(create_directories(path("a/b/c/")));
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b" / "c"));
  EXPECT_TRUE(create_directories(path("a/b")));  // present already
  EXPECT_TRUE(create_directories(""));
  ASSERT_TRUE(write_file(path("file"), "x"));
  struct Case {
    std::string path;
    std::string detail;
  };
  const Case cases[] = {
      {path("file"), os_text(EEXIST)},
      {path("file/sub"), os_text(ENOTDIR)},
      {std::string("a\0b", 3), "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    auto r = create_directories(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().detail(), c.detail) << c.path;
  }
}

TEST(Files, JoinsAPathAndAName) {
  EXPECT_EQ(join_path("", "v.json"), "v.json");
  EXPECT_EQ(join_path("d", "v.json"), "d/v.json");
  EXPECT_EQ(join_path("d/", "v.json"), "d/v.json");
  EXPECT_EQ(join_path("/", "v.json"), "/v.json");
}

}  // namespace
}  // namespace quarnelith
