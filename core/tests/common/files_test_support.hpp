// A write run in a forked child under a file-size limit and without root's pass through
// directory permissions, for the tests of how a failed write leaves the files it meant to replace.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/error.hpp"

namespace quarnelith::testing {

// Runs attempt in a forked child with the soft file-size limit at limit_bytes (SIGXFSZ ignored, so
// that a write past it fails with EFBIG) and, when this process is root, as user and group 65534
// (nobody), so that a 0555 directory refuses new files. Returns the text of attempt's error, "ok"
// when it succeeded, or what went wrong around it.
inline std::string run_limited(rlim_t limit_bytes, const std::function<Result<void>()>& attempt) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(out[0]);
    const auto run = [&]() -> std::string {
      constexpr uid_t kNobody = 65534;
      if (::getuid() == 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        return "child could not drop root's privileges";
      }
      rlimit limit;
      if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return "child could not read the file-size limit";
      }
      limit.rlim_cur = limit_bytes;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "child could not set the file-size limit";
      auto written = attempt();
      return written ? "ok" : written.error().text();
    };
    const std::string text = run();
    const ssize_t sent = ::write(out[1], text.data(), text.size());
    ::_exit(sent == static_cast<ssize_t>(text.size()) ? 0 : 1);  // no destructors or exit handlers of the parent's copy
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n > 0) text.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child failed: " + text;
  }
  return text;
}

}  // namespace quarnelith::testing
