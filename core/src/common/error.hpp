// CoreError, the one error type of the core, and Result<T>.
// Errors are values: every fallible core operation returns Result<T>; nothing in the core throws.
// A CoreError owns its text and is moved to its caller.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quarnelith {

enum class ErrorKind {
  kIo,                  // a file could not be read, written or created
  kJson,                // tokenizer directory JSON could not be parsed or produced
  kInvalidMorphemeMap,  // completes the type; no operation produces it
  kEncoding,            // completes the type
  kDecoding,            // completes the type
  kCrypto,              // every other failure of morpheme-map storage
  kTokenizer,           // completes the type
};

class CoreError {
 public:
  // Io from an errno value: strerror_r's text, then " (os error N)".
  static CoreError io_errno(int err);
  // Io whose payload carries its own message (e.g. "stream did not contain valid UTF-8").
  static CoreError io(std::string message);
  static CoreError json(std::string message);
  static CoreError invalid_morpheme_map();
  static CoreError encoding(std::string message);
  static CoreError decoding(std::string message);
  static CoreError crypto(std::string message);
  static CoreError tokenizer(std::string message);

  ErrorKind kind() const { return kind_; }
  // The payload's own text, without the kind's prefix (empty for InvalidMorphemeMap).
  const std::string& detail() const { return detail_; }
  // The display text: the kind's prefix followed by the payload's text.
  std::string text() const;

 private:
  CoreError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  ErrorKind kind_;
  std::string detail_;
};

// The platform's text for an errno value followed by " (os error N)", as I/O errors display.
std::string os_error_text(int err);

template <typename T>
using Result = std::expected<T, CoreError>;

}  // namespace quarnelith
