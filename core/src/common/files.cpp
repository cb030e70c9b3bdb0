#include "common/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "common/utf8.hpp"

namespace quarnelith {
namespace {

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(-1); }
  int get() const { return fd_; }
  // Holds fd from now on, closing the descriptor held before.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

Result<void> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::io_errno(errno));
    }
    if (n == 0) return std::unexpected(CoreError::io("failed to write whole buffer"));
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// A name in the target's directory for the next temporary file. It is short and does not
// repeat the target's name, which may already be as long as a name can be (NAME_MAX).
std::string temporary_name(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  return dir + ".quarnelith-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + ".tmp";
}

// Creates a new temporary file beside the target (mode 0666, so the kernel applies the umask).
// A name taken already, e.g. the leftover of a killed process that had this process's pid, is
// stepped over. Returns the descriptor, or -1 with errno set.
int create_temporary(const std::string& target, std::string& temp) {
  constexpr int kAttempts = 1000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temp = temporary_name(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is EEXIST
}

// How a staged file reaches its target at commit.
enum class Road {
  kNone,     // nothing staged, or committed: nothing to give back
  kRename,   // the bytes are in a flushed temporary file, renamed over the target
  kReserve,  // the existing target has room for the bytes and is overwritten
  kInPlace,  // a device, a FIFO or a link to a missing file, written as it comes
};

// One file of a set on its way to its target. Until its commit succeeds, destroying it gives
// back what staging took: the temporary file is removed, a reservation cut back to the old
// length.
class StagedWrite {
 public:
  StagedWrite() = default;
  StagedWrite(const StagedWrite&) = delete;
  StagedWrite& operator=(const StagedWrite&) = delete;
  ~StagedWrite();

  Result<void> stage(const FileWrite& file);
  Result<void> commit();

 private:
  Result<void> reserve();

  Road road_ = Road::kNone;
  std::string target_;      // the path; for an existing regular file, its links resolved
  std::string temp_;        // kRename: the temporary file
  std::string_view bytes_;
  Fd fd_{-1};               // kRename: the temporary file; kReserve, kInPlace: the target
  off_t old_size_ = 0;      // kReserve: the target's length before staging
  size_t head_size_ = 0;    // kReserve: the bytes commit writes from the start
};

StagedWrite::~StagedWrite() {
  // A failure here has no one to go to: the caller returns the failure that brought us here.
  if (road_ == Road::kRename) ::unlink(temp_.c_str());
  if (road_ == Road::kReserve) (void)::ftruncate(fd_.get(), old_size_);
}

Result<void> StagedWrite::stage(const FileWrite& file) {
  if (file.path.find('\0') != std::string_view::npos) {
    return std::unexpected(CoreError::io(std::string(kNulInPath)));
  }
  target_.assign(file.path);
  bytes_ = file.bytes;
  struct stat st;
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // Opened now, so that a target that cannot take bytes (a directory) fails before any file
    // of the set is committed.
    fd_.reset(::open(target_.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd_.get() < 0) return std::unexpected(CoreError::io_errno(errno));
    road_ = Road::kInPlace;
    return {};
  }
  struct stat link;
  if (!exists && ::lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // A link to a missing file: creating through the link keeps the link, as open would. It
    // is created at commit; created now, it would stay behind after a failure.
    road_ = Road::kInPlace;
    return {};
  }
  if (exists) {
    // Replace what a link points to, not the link.
    char resolved[PATH_MAX];
    if (::realpath(target_.c_str(), resolved) != nullptr) target_ = resolved;
    // Fail as an in-place write would when the file may not be written.
    fd_.reset(::open(target_.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd_.get() < 0) return std::unexpected(CoreError::io_errno(errno));
  }

  const int temp_fd = create_temporary(target_, temp_);
  if (temp_fd < 0) {
    const int err = errno;
    // A directory we may not create files in, holding a file we may write: write in place.
    if (exists && (err == EACCES || err == EPERM)) return reserve();
    return std::unexpected(CoreError::io_errno(err));
  }
  fd_.reset(temp_fd);
  road_ = Road::kRename;
  if (exists && ::fchmod(fd_.get(), st.st_mode & 07777) != 0) {
    return std::unexpected(CoreError::io_errno(errno));
  }
  if (auto written = write_all(fd_.get(), bytes_); !written) return written;
  if (::fsync(fd_.get()) != 0) return std::unexpected(CoreError::io_errno(errno));
  return {};
}

// Makes room for the new bytes in the open target before any old byte changes, so that a full
// disk or the file-size limit fails here and leaves the old content whole. Where the file system
// cannot reserve, the part beyond the old end is written now instead: then a crash before commit
// leaves the old bytes followed by new ones.
Result<void> StagedWrite::reserve() {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return std::unexpected(CoreError::io_errno(errno));
  old_size_ = st.st_size;
  head_size_ = bytes_.size();
  road_ = Road::kReserve;
  const off_t new_size = static_cast<off_t>(bytes_.size());
  if (new_size == 0) return {};
  // The kernel checks each write's end against the file-size limit, also inside the old length
  // where fallocate checks nothing: an overwrite past the limit would stop part-way.
  rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      bytes_.size() > limit.rlim_cur) {
    return std::unexpected(CoreError::io_errno(EFBIG));
  }
  // The whole range, so that the holes of a sparse file get blocks too, which an overwrite would
  // need; the length stays, so that a crash before commit leaves the old file as it was.
  int err;
  do {
    err = ::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, 0, new_size) == 0 ? 0 : errno;
  } while (err == EINTR);
  if (err == 0) return {};
  if (err != EOPNOTSUPP) return std::unexpected(CoreError::io_errno(err));
  if (new_size <= old_size_) return {};
  // Without fallocate, the part beyond the old end is written now, which reserves it.
  head_size_ = static_cast<size_t>(old_size_);
  if (::lseek(fd_.get(), old_size_, SEEK_SET) < 0) {
    return std::unexpected(CoreError::io_errno(errno));
  }
  return write_all(fd_.get(), bytes_.substr(head_size_));
}

Result<void> StagedWrite::commit() {
  switch (road_) {
    case Road::kNone:
      return {};
    case Road::kRename:
      if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        return std::unexpected(CoreError::io_errno(errno));  // the temporary is removed
      }
      road_ = Road::kNone;
      return {};
    case Road::kReserve:
      road_ = Road::kNone;  // old bytes change from here on: there is nothing to give back
      if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return std::unexpected(CoreError::io_errno(errno));
      if (auto written = write_all(fd_.get(), bytes_.substr(0, head_size_)); !written) {
        return written;
      }
      if (static_cast<off_t>(bytes_.size()) < old_size_ &&
          ::ftruncate(fd_.get(), static_cast<off_t>(bytes_.size())) != 0) {
        return std::unexpected(CoreError::io_errno(errno));
      }
      if (::fsync(fd_.get()) != 0) return std::unexpected(CoreError::io_errno(errno));
      return {};
    case Road::kInPlace:
      road_ = Road::kNone;
      if (fd_.get() < 0) {
        fd_.reset(::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (fd_.get() < 0) return std::unexpected(CoreError::io_errno(errno));
      }
      return write_all(fd_.get(), bytes_);
  }
  return {};
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir of path after its parents, the parents first created the same way when missing.
Result<void> create_directory_tree(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_directory(path)) return {};
    return std::unexpected(CoreError::io_errno(err));
  }
  // The parent: the path without its last component (trailing slashes ignored).
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return std::unexpected(CoreError::io_errno(err));
  if (auto parent = create_directory_tree(path.substr(0, slash == 0 ? 1 : slash)); !parent) {
    return parent;
  }
  if (::mkdir(path.c_str(), 0777) == 0 || is_directory(path)) return {};
  return std::unexpected(CoreError::io_errno(errno));
}

}  // namespace

Result<void> create_directories(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(CoreError::io(std::string(kNulInPath)));
  }
  return create_directory_tree(std::string(path));
}

std::string join_path(std::string_view path, std::string_view name) {
  std::string joined(path);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

Result<std::string> read_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(CoreError::io(std::string(kNulInPath)));
  }
  const std::string p(path);
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(CoreError::io_errno(errno));
  struct stat st;
  std::string data;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::io_errno(errno));  // e.g. EISDIR for a directory
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Result<std::string> read_text_file(std::string_view path) {
  auto data = read_file(path);
  if (data && !is_valid_utf8(*data)) {
    return std::unexpected(CoreError::io("stream did not contain valid UTF-8"));
  }
  return data;
}

Result<void> write_files(std::span<const FileWrite> files) {
  // On every way out, each file gives back what it staged and did not commit.
  const auto staged = std::make_unique<StagedWrite[]>(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (auto ready = staged[i].stage(files[i]); !ready) return ready;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (auto done = staged[i].commit(); !done) return done;
  }
  return {};
}

Result<void> write_file(std::string_view path, std::string_view bytes) {
  const FileWrite file{path, bytes};
  return write_files({&file, 1});
}

}  // namespace quarnelith
