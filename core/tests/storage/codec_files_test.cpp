/*
 * Tests the codec file layer end to end. A SarfCodec built from a MorfMap is written into a
 * ScratchDir by encrypt_codec_to_binary_file or encrypt_codec_to_file. It is read back by
 * load_codec_from_binary, or by load_codec_from_encrypted, which accepts either format. The tests
 * compare the loaded morf_map, encoding and normalization level with the source, pin the exact
 * error text for malformed, missing and unreadable inputs, and check that a failed write leaves
 * the target untouched. outcome flattens each result to a string, so each table case is one
 * EXPECT_EQ.
 */
#include "storage/codec_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/files.hpp"
#include "json/json_maps.hpp"
#include "storage/container.hpp"
#include "storage/envelope.hpp"
#include "storage_test_support.hpp"

namespace quarnelith {
namespace {

using testing::ScratchDir;

// The three levels that LoadedCodecHasTheLevelGiven loads every file at.
constexpr NormalizationLevel kLevels[] = {NormalizationLevel::kLight, NormalizationLevel::kMedium,
                                          NormalizationLevel::kAggressive};

// "ok N" with the entry count of the loaded codec, or the error's display text.
std::string outcome(const Result<SarfCodec>& codec) {
  return codec ? "ok " + std::to_string(codec->morf_map().size()) : codec.error().text();
}

// A map whose codes repeat: both entries must survive a write and a read, and the code must
// decode to the morpheme given last both before and after.
const MorfMap kSharedCode{{"\u0627\u0644", "\uE000"}, {"\u0648\u0627\u0644", "\uE000"},
                          {"\u0643\u062a\u0628", "\U000F0000"}};

TEST(CodecFiles, WrittenFilesLoadToTheSameMap) {
  ScratchDir scratch;
  const SarfCodec codec = SarfCodec::build(kSharedCode, NormalizationLevel::kMedium);
  const std::string bin = scratch.path("map.bin");
  const std::string enc = scratch.path("map.enc");
  ASSERT_TRUE(encrypt_codec_to_binary_file(codec, bin));
  ASSERT_TRUE(encrypt_codec_to_file(codec, enc));
  EXPECT_TRUE(is_binary_morf_map(bin));
  EXPECT_FALSE(is_binary_morf_map(enc));
  // The binary file is the map's compact JSON text plus 56 + 16 fixed bytes; the golden sizes 74
  // and 81 fit the same sum with compact texts of 2 and 9 bytes.
  EXPECT_EQ(testing::get_file(bin).size(),
            56 + 16 + write_morf_map_json_compact(kSharedCode).size());
  // The binary file is loaded twice, once through load_codec_from_encrypted, which must recognize
  // it by its leading bytes rather than by its name.
  const Result<SarfCodec> loaded[] = {
      load_codec_from_binary(bin, NormalizationLevel::kMedium),
      load_codec_from_encrypted(bin, NormalizationLevel::kMedium),
      load_codec_from_encrypted(enc, NormalizationLevel::kMedium),
  };
  // The built codec already resolves the shared code to the later morpheme, so the loop checks
  // that a round trip keeps that choice.
  EXPECT_EQ(codec.decode("\uE000"), "\u0648\u0627\u0644");
  for (const auto& c : loaded) {
    ASSERT_TRUE(c) << c.error().text();
    // ranges::equal compares in iteration order, so both morphemes that share a code must come
    // back, in the order the map holds them.
    EXPECT_TRUE(std::ranges::equal(c->morf_map(), kSharedCode));
    // The input is the first key followed by the third, and each is replaced by its own code.
    EXPECT_EQ(c->encode("\u0627\u0644\u0643\u062a\u0628"), "\uE000\U000F0000");
    EXPECT_EQ(c->decode("\uE000"), "\u0648\u0627\u0644");
  }
}

// The level is not taken from the file: a codec written at the light level must normalize like a
// fresh codec of whatever level it is loaded with.
TEST(CodecFiles, LoadedCodecHasTheLevelGiven) {
  ScratchDir scratch;
  const std::string bin = scratch.path("map.bin");
  const std::string enc = scratch.path("map.enc");
  const SarfCodec codec = SarfCodec::build({{"a", "b"}}, NormalizationLevel::kLight);
  ASSERT_TRUE(encrypt_codec_to_binary_file(codec, bin));
  ASSERT_TRUE(encrypt_codec_to_file(codec, enc));
  for (const NormalizationLevel level : kLevels) {
    // Taa marbouta is folded only at the aggressive level.
    const std::string expected = SarfCodec::build({}, level).normalize("\u0629");
    for (const auto& path : {bin, enc}) {
      auto loaded = load_codec_from_encrypted(path, level);
      ASSERT_TRUE(loaded) << loaded.error().text();
      EXPECT_EQ(loaded->normalize("\u0629"), expected) << path;
    }
  }
  // Proves the light and aggressive results differ; otherwise the loop above could pass even if
  // every loaded codec ignored the level it was given.
  EXPECT_NE(SarfCodec::build({}, NormalizationLevel::kLight).normalize("\u0629"),
            SarfCodec::build({}, NormalizationLevel::kAggressive).normalize("\u0629"));
}

TEST(CodecFiles, TwoWritesOfOneCodecDiffer) {
  ScratchDir scratch;
  const SarfCodec codec = SarfCodec::build(kSharedCode, NormalizationLevel::kLight);
  // Both passes reuse the names first and second, so the binary pass overwrites the text files;
  // load_codec_from_encrypted reads either format.
  for (const auto write : {encrypt_codec_to_file, encrypt_codec_to_binary_file}) {
    ASSERT_TRUE(write(codec, scratch.path("first")));
    ASSERT_TRUE(write(codec, scratch.path("second")));
    EXPECT_NE(testing::get_file(scratch.path("first")), testing::get_file(scratch.path("second")));
    for (const char* name : {"first", "second"}) {
      auto loaded = load_codec_from_encrypted(scratch.path(name), NormalizationLevel::kLight);
      ASSERT_TRUE(loaded) << loaded.error().text();
      EXPECT_EQ(loaded->morf_map(), kSharedCode);
    }
  }
}

TEST(CodecFiles, FromEncryptedRoutesByTheFirstFourBytes) {
  ScratchDir scratch;
  const SarfCodec codec = SarfCodec::build({{"a", "b"}}, NormalizationLevel::kLight);
  ASSERT_TRUE(encrypt_codec_to_file(codec, scratch.path("valid.enc")));
  ASSERT_TRUE(encrypt_codec_to_binary_file(codec, scratch.path("valid.bin")));
  std::string version2 = testing::get_file(scratch.path("valid.bin"));
  // The loaders read the version big-endian from bytes 4 and 5, so with byte 4 zero, setting byte
  // 5 to 0x02 yields version 2.
  version2[5] = '\x02';
  const std::string enc_text = testing::get_file(scratch.path("valid.enc"));
  struct Case {
    const char* name;
    std::string bytes;  // nothing is written for "missing" and "dir"
    std::string from_encrypted;
    std::string from_binary;
  };
  // Both loaders produce these two messages word for word, so one constant serves both columns.
  const std::string too_small = "Crypto error: File too small to be valid binary morf_map";
  const std::string bad_magic = "Crypto error: Invalid magic bytes - not a SARF binary file";
  // In magic-then-enc, bytes 4 and 5 are the '{' and line feed that open the text file, 0x7B and
  // 0x0A, read as version 31498. Three bytes cannot hold the four-byte magic, so
  // load_codec_from_encrypted parses them as JSON, while the binary loader rejects anything that
  // short as too small. The not-utf8 bytes likewise reach the text reader and fail as an IO error.
  const Case cases[] = {
      {"valid.bin", "", "ok 1", "ok 1"},
      {"valid.enc", "", "ok 1", bad_magic},
      {"version2", version2, "Crypto error: Unsupported binary format version: 2 (expected 1)",
       "Crypto error: Unsupported binary format version: 2 (expected 1)"},
      // Begins with the magic: the .bin road, with no second attempt as .enc.
      {"magic-then-enc", "SARF" + enc_text,
       "Crypto error: Unsupported binary format version: 31498 (expected 1)",
       "Crypto error: Unsupported binary format version: 31498 (expected 1)"},
      {"magic-only", "SARF", too_small, too_small},
      {"three-bytes", "SAR",
       "Crypto error: Invalid encrypted file: expected value at line 1 column 1", too_small},
      {"empty", "",
       "Crypto error: Invalid encrypted file: EOF while parsing a value at line 1 column 0",
       too_small},
      {"short-json", "{}",
       "Crypto error: Invalid encrypted file: missing field `version` at line 1 column 2",
       too_small},
      {"not-utf8", "\xFF\xFE", "IO error: stream did not contain valid UTF-8", too_small},
      {"missing", "", "IO error: " + os_error_text(ENOENT), "IO error: " + os_error_text(ENOENT)},
      {"dir", "", "IO error: " + os_error_text(EISDIR), "IO error: " + os_error_text(EISDIR)},
  };
  // The dir case needs a real directory so that opening it fails with EISDIR.
  ASSERT_TRUE(testing::fs::create_directory(scratch.path("dir")));
  for (const auto& c : cases) {
    const std::string name = c.name;
    // valid.enc and valid.bin were written from the codec above, and missing and dir must not
    // become files, so only the remaining cases get their bytes.
    if (name != "missing" && name != "dir" && !name.starts_with("valid")) {
      testing::put_file(scratch.path(name), c.bytes);
    }
    EXPECT_EQ(outcome(load_codec_from_encrypted(scratch.path(name), NormalizationLevel::kLight)),
              c.from_encrypted)
        << name;
    EXPECT_EQ(outcome(load_codec_from_binary(scratch.path(name), NormalizationLevel::kLight)),
              c.from_binary)
        << name;
  }
}

TEST(CodecFiles, WriteIntoMissingDirectoryCreatesNothing) {
  ScratchDir scratch;
  const SarfCodec codec = SarfCodec::build({{"a", "b"}}, NormalizationLevel::kLight);
  for (const auto write : {encrypt_codec_to_file, encrypt_codec_to_binary_file}) {
    auto r = write(codec, scratch.path("no/such/map"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::kIo);
    EXPECT_EQ(r.error().text(), "IO error: " + os_error_text(ENOENT));
    // The writer creates no parent directories and leaves no file or directory behind, so the
    // scratch directory stays empty after each failed write.
    EXPECT_EQ(scratch.entry_count(), 0u);
  }
}

// Lowers the file-size limit for the life of the object, with SIGXFSZ ignored so that a write
// past the limit fails with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  // Saves the current limit and the SIGXFSZ handler before changing either, so the destructor can
  // restore both; ok_ reports only whether lowering the limit took effect.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Starting from the saved values changes only the soft limit and keeps the hard limit, so the
    // process may raise it back without privilege.
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  // Restores the limit before the handler, so no write between the two steps can meet the limit
  // once the default action is back.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
  bool ok_ = false;
};

TEST(CodecFiles, FailedWriteKeepsTheExistingFile) {
  ScratchDir scratch;
  const SarfCodec small = SarfCodec::build({{"a", "b"}}, NormalizationLevel::kLight);
  const SarfCodec large =
      SarfCodec::build(testing::generated_map(2000), NormalizationLevel::kLight);
  for (const auto write : {encrypt_codec_to_file, encrypt_codec_to_binary_file}) {
    const std::string path = scratch.path("map");
    ASSERT_TRUE(write(small, path));
    const std::string before = testing::get_file(path);
    {
      const FileSizeLimit limit(4096);  // the large map needs tens of kilobytes
      ASSERT_TRUE(limit.ok());
      // The 2000-entry map cannot fit in 4096 bytes, so this write must fail partway with EFBIG.
      auto r = write(large, path);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "IO error: " + os_error_text(EFBIG));
    }
    // Checked after the block, with the limit restored: the target still holds the small map's
    // exact bytes, so the failed write neither truncated nor replaced it.
    EXPECT_EQ(testing::get_file(path), before);
    EXPECT_EQ(scratch.entry_count(), 1u) << "the partial temporary file is removed";
    auto loaded = load_codec_from_encrypted(path, NormalizationLevel::kLight);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->morf_map(), small.morf_map());
  }
}

// Files written once by this implementation (tools/make_golden_files.py) and committed: every
// later build must read them to the plain maps committed beside them.
TEST(CodecFiles, GoldenFilesLoadToTheirPlainMaps) {
  // QUARNELITH_SOURCE_DIR is the base the test data path is built on, so the golden files are read
  // from where they are committed.
  const testing::fs::path dir =
      testing::fs::path(QUARNELITH_SOURCE_DIR) / "core" / "tests" / "data" / "golden";
  struct Case {
    const char* name;
    size_t entries;
    size_t bin_size;  // 0: not fixed
    size_t enc_size;
  };
  // 202 and 214 are the text sizes EncryptedContainer.WrittenTextLayout expects for an empty and a
  // one-entry map. 74 and 81 exceed the 72 fixed binary bytes by 2 and 9. The large map's sizes
  // are not pinned.
  const Case cases[] = {{"empty", 0, 74, 202}, {"one", 1, 81, 214}, {"large", 3003, 0, 0}};
  for (const auto& c : cases) {
    const std::string base = (dir / c.name).string();
    auto text = read_text_file(base + ".json");
    ASSERT_TRUE(text) << base << ": " << text.error().text();
    auto plain = parse_morf_map_json(*text);
    ASSERT_TRUE(plain) << base << ": " << plain.error().text();
    ASSERT_EQ(plain->size(), c.entries) << base;
    if (c.bin_size != 0) {
      EXPECT_EQ(testing::get_file(base + ".bin").size(), c.bin_size);
      EXPECT_EQ(testing::get_file(base + ".enc").size(), c.enc_size);
    }
    const Result<SarfCodec> loaded[] = {
        load_codec_from_binary(base + ".bin", NormalizationLevel::kLight),
        load_codec_from_encrypted(base + ".bin", NormalizationLevel::kLight),
        load_codec_from_encrypted(base + ".enc", NormalizationLevel::kLight),
    };
    for (const auto& codec : loaded) {
      ASSERT_TRUE(codec) << base << ": " << codec.error().text();
      EXPECT_EQ(codec->morf_map(), *plain) << base;
    }
    // read_legacy_morf_map parses the record without decrypting it, so its num_morphemes header is
    // checked against the plain map's size on its own.
    auto record = read_legacy_morf_map(base + ".enc");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->num_morphemes, c.entries);
  }
}

}  // namespace
}  // namespace quarnelith
