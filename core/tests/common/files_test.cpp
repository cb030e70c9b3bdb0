#include "common/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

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
