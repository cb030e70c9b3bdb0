/*
 * Tests the binary file form of a sealed map. serialize_binary_morf_map lays a record out as the
 * 4-byte magic, a big-endian 2-byte version, a flags byte and a reserved byte. Then come the
 * 12-byte nonce, a big-endian 4-byte ciphertext length N, the ciphertext and its 32-byte SHA-256,
 * so a file is N + 56 bytes. parse_binary_morf_map checks size, magic, version and truncation in
 * that order, and decrypt_binary_morf_map then checks the checksum and decrypts. Further tests
 * cover the magic check on a path and the write to disk.
 */
#include "storage/envelope.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "storage/container.hpp"
#include "storage_test_support.hpp"

namespace quarnelith {
namespace {

using testing::as_string;
using testing::ExactCopy;
using testing::ScratchDir;

constexpr const char* kChecksumMismatch = "Crypto error: Checksum mismatch - file may be corrupted";
constexpr const char* kDecryptionFailed =
    "Crypto error: Decryption failed - invalid file or wrong library version";
constexpr const char* kTooSmall = "Crypto error: File too small to be valid binary morf_map";
constexpr const char* kBadMagic = "Crypto error: Invalid magic bytes - not a SARF binary file";

std::string sealed_file(const MorfMap& map) {
  // Encrypts and then serializes, giving the bytes a writer would put on disk.
  auto record = encrypt_binary_morf_map(map);
  EXPECT_TRUE(record) << record.error().text();
  return serialize_binary_morf_map(*record);
}

// "ok N" with the entry count after parsing and decrypting, or the first error's text.
std::string load_outcome(std::string_view bytes) {
  // Parse errors return before decryption, so a header fault never reaches the checksum step.
  auto record = parse_binary_morf_map(bytes);
  if (!record) return record.error().text();
  auto map = decrypt_binary_morf_map(*record);
  if (!map) return map.error().text();
  return "ok " + std::to_string(map->size());
}

// A file of `size` bytes with the magic, version 1 and the given N; the rest zeros.
std::string header_only(size_t size, uint32_t n) {
  // The zero fill leaves the flags, reserved byte, nonce, ciphertext and checksum all zero; only
  // the magic, version and N are set.
  std::string bytes(size, '\0');
  std::memcpy(bytes.data(), "SARF\x00\x01", 6);
  // Writes N big-endian into bytes 20 to 23: i = 0 takes n >> 24, so n = 100 gives 0, 0, 0, 100.
  for (int i = 0; i < 4; ++i) bytes[20 + i] = static_cast<char>(n >> (24 - 8 * i));
  return bytes;
}

TEST(BinaryEnvelope, LayoutOfAWrittenFile) {
  struct Case {
    MorfMap map;
    size_t file_size;
  };
  // A file_size of 0 skips the fixed-size check. The empty map gives 18 bytes of ciphertext plus
  // 56, making 74, and {"a":"b"} gives 25 + 56 = 81.
  const Case cases[] = {{{}, 74}, {{{"a", "b"}}, 81}, {testing::generated_map(300), 0}};
  for (const auto& c : cases) {
    auto record = encrypt_binary_morf_map(c.map);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, 1);
    EXPECT_EQ(record->flags, 0);
    const std::string file = serialize_binary_morf_map(*record);
    const size_t n = record->ciphertext.size();
    if (c.file_size != 0) {
      EXPECT_EQ(file.size(), c.file_size);
    }
    ASSERT_EQ(file.size(), n + 56);
    EXPECT_EQ(file.substr(0, 8), std::string("SARF\x00\x01\x00\x00", 8));
    EXPECT_EQ(file.substr(8, 12), as_string(record->nonce));
    // The expected length field is built by hand in big-endian order, so a writer using any other
    // byte order fails here.
    const std::string len{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 8), static_cast<char>(n)};
    EXPECT_EQ(file.substr(20, 4), len);
    EXPECT_EQ(file.substr(24, n), record->ciphertext);
    EXPECT_EQ(file.substr(24 + n), as_string(sha256(record->ciphertext)));
    EXPECT_EQ(load_outcome(file), "ok " + std::to_string(c.map.size()));
    auto map = decrypt_binary_morf_map(*parse_binary_morf_map(file));
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, c.map);
  }
}

TEST(BinaryEnvelope, HeaderChecksComeInOrder) {
  // XOR with 0x20 swaps the case of one ASCII letter, so each magic byte is shown to be checked on
  // its own.
  std::string wrong_magic_each[4];
  for (int i = 0; i < 4; ++i) {
    wrong_magic_each[i] = header_only(56, 0);
    wrong_magic_each[i][i] = static_cast<char>(wrong_magic_each[i][i] ^ 0x20);
  }
  auto with_version = [](uint8_t hi, uint8_t lo, uint32_t n) {
    std::string b = header_only(56, n);
    b[4] = static_cast<char>(hi);
    b[5] = static_cast<char>(lo);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  // Size comes before magic, since 55 bytes of junk report too small. Magic comes before version,
  // since lower case with version 2 reports the magic, and version before length, since version
  // 256 with the largest N reports the version. Truncation expects N + 56: the largest N gives
  // 4294967295 + 56 = 4294967351, so the sum is not kept to 32 bits.
  const Case cases[] = {
      {"empty", "", kTooSmall},
      {"55 bytes with a good header", header_only(55, 0), kTooSmall},
      {"55 bytes of junk", std::string(55, '\xAB'), kTooSmall},
      {"magic byte 0", wrong_magic_each[0], kBadMagic},
      {"magic byte 1", wrong_magic_each[1], kBadMagic},
      {"magic byte 2", wrong_magic_each[2], kBadMagic},
      {"magic byte 3", wrong_magic_each[3], kBadMagic},
      {"lower-case magic and bad version", "sarf" + with_version(0, 2, 0).substr(4), kBadMagic},
      {"version 2", with_version(0, 2, 0),
       "Crypto error: Unsupported binary format version: 2 (expected 1)"},
      {"version 256, N too big", with_version(1, 0, 0xFFFFFFFF),
       "Crypto error: Unsupported binary format version: 256 (expected 1)"},
      {"version 0", with_version(0, 0, 5),
       "Crypto error: Unsupported binary format version: 0 (expected 1)"},
      {"version 65535", with_version(0xFF, 0xFF, 0),
       "Crypto error: Unsupported binary format version: 65535 (expected 1)"},
      {"N = 100 in 150 bytes", header_only(150, 100),
       "Crypto error: File truncated: expected 156 bytes, got 150"},
      {"N = 1 in 56 bytes", header_only(56, 1),
       "Crypto error: File truncated: expected 57 bytes, got 56"},
      {"largest N", header_only(56, 0xFFFFFFFF),
       "Crypto error: File truncated: expected 4294967351 bytes, got 56"},
  };
  for (const auto& c : cases) {
    // ExactCopy holds the bytes in a heap block of exactly their length, so AddressSanitizer
    // reports any read past the end.
    const ExactCopy exact(c.bytes, c.bytes.size());
    auto record = parse_binary_morf_map(exact.view());
    ASSERT_FALSE(record) << c.what;
    EXPECT_EQ(record.error().kind(), ErrorKind::kCrypto) << c.what;
    EXPECT_EQ(record.error().text(), c.expected) << c.what;
  }
}

TEST(BinaryEnvelope, EveryTruncationFailsWithoutReadingPastTheEnd) {
  const std::string file = sealed_file({{"\u0627\u0644", "\U000F0001"}, {"a", "b"}});
  // Every proper prefix fails: below 56 bytes as too small, otherwise as truncated against the
  // full file size, because the length field is intact.
  for (size_t len = 0; len < file.size(); ++len) {
    const ExactCopy prefix(file, len);
    auto record = parse_binary_morf_map(prefix.view());
    ASSERT_FALSE(record) << "length " << len;
    const std::string expected =
        len < 56 ? std::string(kTooSmall)
                 : "Crypto error: File truncated: expected " + std::to_string(file.size()) +
                       " bytes, got " + std::to_string(len);
    EXPECT_EQ(record.error().text(), expected) << "length " << len;
  }
  const ExactCopy whole(file, file.size());
  EXPECT_EQ(load_outcome(whole.view()), "ok 2");
}

TEST(BinaryEnvelope, BytesAfterTheChecksumAreIgnored) {
  const std::string file = sealed_file({{"a", "b"}});
  const auto plain = parse_binary_morf_map(file);
  ASSERT_TRUE(plain);
  // Bytes beyond the N + 56 the header describes are dropped when parsing, so the record and a
  // re-serialized file match the original.
  const std::string tails[] = {std::string("\0", 1), "SARF", std::string(100, 'x')};
  for (const std::string& tail : tails) {
    auto record = parse_binary_morf_map(file + tail);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ciphertext, plain->ciphertext);
    EXPECT_EQ(record->checksum, plain->checksum);
    EXPECT_EQ(record->nonce, plain->nonce);
    EXPECT_EQ(serialize_binary_morf_map(*record), file) << "the tail is never written back";
    EXPECT_EQ(load_outcome(file + tail), "ok 1");
  }
}

TEST(BinaryEnvelope, EmptyCiphertextParsesAndFailsToDecrypt) {
  std::string file = header_only(56, 0);
  auto record = parse_binary_morf_map(file);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->ciphertext.empty());
  // The zeroed checksum field does not match the digest of the empty ciphertext, so the checksum
  // step fails first.
  EXPECT_EQ(load_outcome(file), kChecksumMismatch);
  const std::string empty_digest = as_string(sha256(""));
  // Writing the digest of the empty string over bytes 24 to 55 lets the empty ciphertext reach
  // decryption, which fails because it holds no tag.
  file.replace(24, 32, empty_digest);
  EXPECT_EQ(load_outcome(file), kDecryptionFailed);
}

TEST(BinaryEnvelope, FlagsAndReservedByteAreNotInterpreted) {
  std::string file = sealed_file({{"a", "b"}});
  // Bytes 6 and 7 lie outside the magic, version and checksum, so the file still opens with them
  // changed.
  file[6] = '\xFF';
  file[7] = '\x5A';
  auto record = parse_binary_morf_map(file);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->flags, 0xFF);
  EXPECT_EQ(load_outcome(file), "ok 1");
  std::string expected = file;
  // The flags byte is kept in the record and written back, while the reserved byte is always
  // written as zero.
  expected[7] = '\0';
  EXPECT_EQ(serialize_binary_morf_map(*record), expected);
}

// The header fails its own checks, the nonce fails decryption (the checksum covers only the
// ciphertext), a changed length fails as truncated or misplaces the checksum, and the rest fails
// the checksum; only the flags and reserved bytes may change freely.
TEST(BinaryEnvelope, EveryChangedByteIsDetected) {
  const std::string file = sealed_file({{"a", "b"}});
  ASSERT_EQ(file.size(), 81u);
  for (const unsigned char mask : {0x01, 0x80}) {
    for (size_t i = 0; i < file.size(); ++i) {
      std::string changed = file;
      changed[i] = static_cast<char>(changed[i] ^ mask);
      // N is read from the changed bytes into 64 bits so that N + 56 cannot wrap. On the 81-byte
      // file N is 25. Flipping 0x01 on byte 23 gives 24, which fits but misplaces the checksum,
      // and 0x80 gives 153, reported as truncated at 209 bytes.
      const uint64_t n = (uint64_t{uint8_t(changed[20])} << 24) | (uint8_t(changed[21]) << 16) |
                         (uint8_t(changed[22]) << 8) | uint8_t(changed[23]);
      std::string expected;
      if (i < 4) {
        expected = kBadMagic;
      } else if (i < 6) {
        // The changed version read big-endian: mask 0x01 on byte 5 gives 0, and mask 0x80 on byte
        // 4 gives 32769.
        const unsigned v = (unsigned{uint8_t(changed[4])} << 8) | uint8_t(changed[5]);
        expected = "Crypto error: Unsupported binary format version: " + std::to_string(v) +
                   " (expected 1)";
      } else if (i < 8) {
        expected = "ok 1";
      } else if (i < 20) {
        expected = kDecryptionFailed;
      } else if (n + 56 > file.size()) {
        expected = "Crypto error: File truncated: expected " + std::to_string(n + 56) +
                   " bytes, got 81";
      } else {
        expected = kChecksumMismatch;  // a smaller N, the ciphertext or the checksum itself
      }
      EXPECT_EQ(load_outcome(changed), expected) << "byte " << i << " mask " << int(mask);
    }
  }
}

TEST(BinaryEnvelope, IsBinaryMorfMapLooksOnlyAtTheMagic) {
  ScratchDir scratch;
  // A legacy-format file is written beside the cases to show that it is not taken for binary.
  auto enc = encrypt_legacy_morf_map({{"a", "b"}});
  ASSERT_TRUE(enc);
  ASSERT_TRUE(write_legacy_morf_map(*enc, scratch.path("map.enc")));
  struct Case {
    const char* name;
    std::string bytes;  // written unless the case is about a missing file or a directory
    bool expected;
  };
  // Only the first four bytes are compared, so trailing junk is accepted, while a file shorter
  // than four bytes or with anything before the magic is not binary.
  const Case cases[] = {
      {"magic-only", "SARF", true},
      {"magic-and-junk", "SARF\xFF\xFF junk", true},
      {"valid.bin", sealed_file({{"a", "b"}}), true},
      {"three-bytes", "SAR", false},
      {"lower-case", "sarf", false},
      {"empty", "", false},
      {"space-first", " SARF", false},
  };
  for (const auto& c : cases) {
    testing::put_file(scratch.path(c.name), c.bytes);
    EXPECT_EQ(is_binary_morf_map(scratch.path(c.name)), c.expected) << c.name;
  }
  // A legacy file, a missing file, a directory and a path with an embedded NUL all give false
  // rather than an error.
  EXPECT_FALSE(is_binary_morf_map(scratch.path("map.enc")));
  EXPECT_FALSE(is_binary_morf_map(scratch.path("missing")));
  EXPECT_FALSE(is_binary_morf_map(scratch.dir().string()));
  EXPECT_FALSE(is_binary_morf_map(scratch.path("magic-only") + std::string("\0", 1)));
}

TEST(BinaryEnvelope, WriteStoresTheSerializedBytes) {
  ScratchDir scratch;
  auto record = encrypt_binary_morf_map({{"a", "b"}});
  ASSERT_TRUE(record);
  const std::string path = scratch.path("map.bin");
  // The result is 81 bytes, so any tail of the 500-byte file left in place would show in the
  // comparison below.
  testing::put_file(path, std::string(500, 'x'));  // a longer file is replaced, not overlaid
  ASSERT_TRUE(write_binary_morf_map(*record, path));
  EXPECT_EQ(testing::get_file(path), serialize_binary_morf_map(*record));
  EXPECT_EQ(scratch.entry_count(), 1u) << "no temporary file is left behind";

  // A missing parent directory fails as an IO error carrying the system text for ENOENT, and adds
  // no entry to the scratch directory.
  auto missing_dir = write_binary_morf_map(*record, scratch.path("no/such/map.bin"));
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().kind(), ErrorKind::kIo);
  EXPECT_EQ(missing_dir.error().text(), "IO error: " + os_error_text(ENOENT));
  EXPECT_EQ(scratch.entry_count(), 1u);
}

}  // namespace
}  // namespace quarnelith
