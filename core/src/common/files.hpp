// Whole-file reads and writes, and directory creation, with the error texts users see
// ("... (os error N)").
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

// Creates the directory path and every missing parent (mode 0777 minus the umask). A directory
// that exists already is fine; an empty path means the current directory. A path that exists
// and is not a directory fails with mkdir's error ("File exists (os error 17)").
Result<void> create_directories(std::string_view path);

// path joined with name as its last component: "name" for an empty path, no second '/' after
// a path that ends in one.
std::string join_path(std::string_view path, std::string_view name);

}  // namespace quarnelith
