// Whole-file reads and writes, and directory creation, with the error texts users see
// ("... (os error N)").
// A write goes to a temporary file beside the target that is renamed over it when complete, so
// a failed or interrupted write leaves the file that was there. Where the directory refuses new
// files, an existing file we may write is overwritten in place after its new length is
// reserved: a failed write (a full disk, a file-size limit) leaves it, a crash mid-write may not.
// Thread-safe: no shared state; two writes to one path are not coordinated.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quarnelith {

// The whole file as bytes. On failure an Io error with the OS text, or
// "file name contained an unexpected NUL byte" for a path holding a NUL.
Result<std::string> read_file(std::string_view path);

// read_file, then the content must be valid UTF-8, else Io "stream did not contain valid UTF-8".
Result<std::string> read_text_file(std::string_view path);

// One file of a set given to write_files. Both views must outlive the call.
struct FileWrite {
  std::string_view path;
  std::string_view bytes;
};

// Replaces each file at files[i].path by files[i].bytes, as a set. First every file is staged:
// written whole to a temporary file beside its target and flushed to disk, or, where the
// directory refuses new files (EACCES, EPERM) and the target is an existing regular file we may
// write, its new length reserved in the target with no old byte changed (fallocate keeping the
// length, or where the file system lacks it, the part beyond the old end written; a new length
// past the file-size limit fails here with EFBIG). A staging failure removes every temporary file, gives back every
// reservation and returns that first failure: every old file is as it was. Only when all are
// staged are they committed in order: renames, and in-place overwrites (the head written, cut to
// the new length, flushed). A failure during commit is returned and leaves the files before it
// new, those after it old, and its own file old after a failed rename or torn after a failed
// overwrite; a crash between the renames can leave old and new files side by side, and a crash
// during an in-place overwrite can leave that file torn.
// A new file gets mode 0666 minus the umask; an existing regular file keeps its mode (a link is
// followed, and what it points to is replaced). An existing file that is not a regular file (a
// device, a FIFO) is opened while staging and written in place at commit; a link to a missing
// file is created through and written at commit, since creating it earlier would leave a new
// file behind after a failure. A target that exists but cannot be opened for writing fails with
// open's error. A write that stops making progress is Io "failed to write whole buffer".
Result<void> write_files(std::span<const FileWrite> files);

// write_files for one file.
Result<void> write_file(std::string_view path, std::string_view bytes);

// Creates the directory path and every missing parent (mode 0777 minus the umask). A directory
// that exists already is fine; an empty path means the current directory. A path that exists
// and is not a directory fails with mkdir's error ("File exists (os error 17)").
Result<void> create_directories(std::string_view path);

// path joined with name as its last component: "name" for an empty path, no second '/' after
// a path that ends in one.
std::string join_path(std::string_view path, std::string_view name);

}  // namespace quarnelith
