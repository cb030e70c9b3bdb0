/*
 * Builds CoreError values and the text users see for them. Each factory pairs one ErrorKind with a
 * message moved into the error, and text() later puts that kind's prefix in front of the message.
 * os_error_text turns an errno value into the platform's message followed by its number.
 */
#include "common/error.hpp"

#include <string.h>

namespace quarnelith {

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  // msg is copied rather than buf, so the text is right whichever buffer strerror_r used.
  std::string text = msg;
  text += " (os error ";
  // For err 2 the text ends in " (os error 2)".
  text += std::to_string(err);
  text += ')';
  return text;
}

CoreError CoreError::io_errno(int err) { return CoreError(ErrorKind::kIo, os_error_text(err)); }
CoreError CoreError::io(std::string message) { return CoreError(ErrorKind::kIo, std::move(message)); }
CoreError CoreError::json(std::string message) {
  return CoreError(ErrorKind::kJson, std::move(message));
}
// This kind carries no payload; text() gives a fixed string for it.
CoreError CoreError::invalid_morpheme_map() { return CoreError(ErrorKind::kInvalidMorphemeMap, {}); }
CoreError CoreError::encoding(std::string message) {
  return CoreError(ErrorKind::kEncoding, std::move(message));
}
CoreError CoreError::decoding(std::string message) {
  return CoreError(ErrorKind::kDecoding, std::move(message));
}
CoreError CoreError::crypto(std::string message) {
  return CoreError(ErrorKind::kCrypto, std::move(message));
}
CoreError CoreError::tokenizer(std::string message) {
  return CoreError(ErrorKind::kTokenizer, std::move(message));
}

std::string CoreError::text() const {
  std::string_view prefix;
  switch (kind_) {
    case ErrorKind::kIo: prefix = "IO error: "; break;
    case ErrorKind::kJson: prefix = "JSON error: "; break;
    case ErrorKind::kInvalidMorphemeMap: return "Invalid morpheme map";
    case ErrorKind::kEncoding: prefix = "Encoding error: "; break;
    case ErrorKind::kDecoding: prefix = "Decoding error: "; break;
    case ErrorKind::kCrypto: prefix = "Crypto error: "; break;
    case ErrorKind::kTokenizer: prefix = "Tokenizer error: "; break;
  }
  std::string out;
  // Reserving the full length first lets the two appends allocate only once.
  out.reserve(prefix.size() + detail_.size());
  out += prefix;
  out += detail_;
  return out;
}

}  // namespace quarnelith
