// Whole-file reads and writes with the error texts users see ("... (os error N)").
// Writes go to a temporary file beside the target that is renamed over it when complete, so a
// failed or interrupted write never destroys the file that was there.
// Thread-safe: no shared state; two writes to one path are not coordinated.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quarnelith {

// The whole file as bytes. On failure an Io error with the OS text, or
// "file name contained an unexpected NUL byte" for a path holding a NUL.
Result<std::string> read_file(std::string_view path);

// read_file, then the content must be valid UTF-8, else Io "stream did not contain valid UTF-8".
Result<std::string> read_text_file(std::string_view path);

// Replaces the file at path by bytes. A new file gets mode 0666 minus the umask; an existing
// regular file keeps its mode; an existing file that is not a regular file (a device, a FIFO) is
// written in place. A target that cannot be opened for writing fails with open's error. A write
// that stops making progress is Io "failed to write whole buffer".
Result<void> write_file(std::string_view path, std::string_view bytes);

}  // namespace quarnelith
