/*
 * Checks the text CoreError shows for each kind: a kind prefix followed by the message, even when
 * the message is empty. It also checks that io_errno appends the strerror text and the error
 * number in parentheses, and that detail() omits the prefix.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace quarnelith {
namespace {

TEST(CoreError, DisplayText) {
  struct Case {
    CoreError error;
    std::string text;
  };
  const Case cases[] = {
      {CoreError::crypto("Checksum mismatch - file may be corrupted"),
       "Crypto error: Checksum mismatch - file may be corrupted"},
      {CoreError::crypto(""), "Crypto error: "},
      {CoreError::invalid_morpheme_map(), "Invalid morpheme map"},
      {CoreError::json("expected value at line 1 column 1"),
       "JSON error: expected value at line 1 column 1"},
      {CoreError::encoding("x"), "Encoding error: x"},
      {CoreError::decoding("x"), "Decoding error: x"},
      {CoreError::tokenizer("x"), "Tokenizer error: x"},
      {CoreError::io("stream did not contain valid UTF-8"),
       "IO error: stream did not contain valid UTF-8"},
      {CoreError::io_errno(ENOENT), std::string("IO error: ") + std::strerror(ENOENT) +
                                        " (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(CoreError, IoDetailOmitsPrefix) {
  // This literal expects the C library's wording for ENOENT.
  EXPECT_EQ(CoreError::io_errno(ENOENT).detail(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quarnelith
