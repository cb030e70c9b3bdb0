// The .bin layout, every integer big-endian (N = length of the ciphertext-with-tag):
//
//   file     := magic version flags reserved nonce ciphertext_len ciphertext checksum
//   magic    := "SARF"                   4 bytes
//   version  := uint16 = 1               2 bytes
//   flags    := uint8  (written 0)       1 byte
//   reserved := uint8  (written 0)       1 byte
//   nonce    := 12 bytes                 AES-GCM nonce
//   ciphertext_len := uint32 = N         4 bytes
//   ciphertext     := N bytes            ciphertext followed by the 16-byte tag
//   checksum       := 32 bytes           SHA-256 of ciphertext
//
// The header is 24 bytes and the smallest file 56 (N = 0). Trailing bytes are ignored.
#include "storage/envelope.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"

namespace quarnelith {
namespace {

constexpr char kMagic[4] = {'S', 'A', 'R', 'F'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 24;
constexpr size_t kFixedSize = kHeaderSize + 32;  // header and checksum
constexpr uint64_t kMaxCiphertext = 0xFFFFFFFFu;  // what the 32-bit length field can hold

uint32_t read_be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

Result<BinaryMorfMap> parse_binary_morf_map(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < kFixedSize) {
    return std::unexpected(CoreError::crypto("File too small to be valid binary morf_map"));
  }
  if (std::memcmp(p, kMagic, 4) != 0) {
    return std::unexpected(CoreError::crypto("Invalid magic bytes - not a SARF binary file"));
  }
  const uint16_t version = static_cast<uint16_t>((p[4] << 8) | p[5]);
  if (version != kVersion) {
    return std::unexpected(CoreError::crypto("Unsupported binary format version: " +
                                             std::to_string(version) + " (expected 1)"));
  }
  const uint64_t n = read_be32(p + 20);
  if (bytes.size() < n + kFixedSize) {
    return std::unexpected(CoreError::crypto("File truncated: expected " +
                                             std::to_string(n + kFixedSize) + " bytes, got " +
                                             std::to_string(bytes.size())));
  }
  BinaryMorfMap record;
  record.ciphertext.assign(bytes.data() + kHeaderSize, n);
  std::memcpy(record.checksum.data(), p + kHeaderSize + n, record.checksum.size());
  std::memcpy(record.nonce.data(), p + 8, record.nonce.size());
  record.version = version;
  record.flags = p[6];
  return record;
}

Result<MorfMap> decrypt_binary_morf_map(const BinaryMorfMap& record) {
  const auto as_view = [](const auto& a) {
    return std::string_view(reinterpret_cast<const char*>(a.data()), a.size());
  };
  return open_morf_map(as_view(record.nonce), record.ciphertext, as_view(record.checksum));
}

Result<BinaryMorfMap> encrypt_binary_morf_map(const MorfMap& map) {
  auto sealed = seal_morf_map(map);
  if (!sealed) return std::unexpected(sealed.error());
  if (sealed->ciphertext.size() > kMaxCiphertext) {
    return std::unexpected(CoreError::crypto(
        "Morf map too large for the binary format: " + std::to_string(sealed->ciphertext.size()) +
        " bytes of ciphertext, at most 4294967295"));
  }
  return BinaryMorfMap{std::move(sealed->ciphertext), sealed->checksum, sealed->nonce, kVersion, 0};
}

std::string serialize_binary_morf_map(const BinaryMorfMap& record) {
  const size_t n = record.ciphertext.size();
  std::string out;
  out.reserve(n + kFixedSize);
  out.append(kMagic, 4);
  out.push_back(static_cast<char>(record.version >> 8));
  out.push_back(static_cast<char>(record.version & 0xFF));
  out.push_back(static_cast<char>(record.flags));
  out.push_back('\0');
  out.append(reinterpret_cast<const char*>(record.nonce.data()), record.nonce.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  out += record.ciphertext;
  out.append(reinterpret_cast<const char*>(record.checksum.data()), record.checksum.size());
  return out;
}

Result<void> write_binary_morf_map(const BinaryMorfMap& record, std::string_view path) {
  return write_file(path, serialize_binary_morf_map(record));
}

bool is_binary_morf_map(std::string_view path) {
  // Only the magic decides, so only four bytes are read.
  if (path.find('\0') != std::string_view::npos) return false;
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == sizeof head && std::memcmp(head, kMagic, 4) == 0;
}

}  // namespace quarnelith
