#include "common/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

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

Result<void> write_in_place(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(CoreError::io_errno(errno));
  return write_all(fd.get(), bytes);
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

Result<void> write_file(std::string_view path, std::string_view bytes) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(CoreError::io(std::string(kNulInPath)));
  }
  std::string target(path);
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(target, bytes);
  struct stat link;
  if (!exists && ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // A link to a missing file: creating through the link keeps the link, as open would.
    return write_in_place(target, bytes);
  }
  if (exists) {
    // Replace what a link points to, not the link.
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved) != nullptr) target = resolved;
    // Fail as an in-place write would when the file may not be written.
    Fd probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (probe.get() < 0) return std::unexpected(CoreError::io_errno(errno));
  }

  std::string temp;
  Fd fd(create_temporary(target, temp));
  if (fd.get() < 0) {
    const int err = errno;
    // A directory we may not create files in, holding a file we may write: write in place.
    if (exists && (err == EACCES || err == EPERM)) return write_in_place(target, bytes);
    return std::unexpected(CoreError::io_errno(err));
  }
  auto fail = [&](CoreError error) -> Result<void> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) {
    return fail(CoreError::io_errno(errno));
  }
  if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
  if (::fsync(fd.get()) != 0) return fail(CoreError::io_errno(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(CoreError::io_errno(errno));
  return {};
}

}  // namespace quarnelith
