// A disk that fills at a given size of a file, for tests.

#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace velmor {

// What a child process of FullDiskInChild() may write of a file. Past the bound a write stops short
// and fails, as on a disk that fills there, where the process would end by default.
class FileSizeBound {
 public:
  bool Set(rlim_t bytes) const {
    rlimit limit = unbound_;
    limit.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  bool Lift() const { return setrlimit(RLIMIT_FSIZE, &unbound_) == 0; }

 private:
  friend int FullDiskInChild(const std::function<int(const FileSizeBound&)>& work);
  rlimit unbound_{};
};

// Runs `work` in a child process, where it may bound what files take, and gives the child's exit
// status: what `work` gives, or 2 when the bound cannot be had, or -1 when there is no child.
inline int FullDiskInChild(const std::function<int(const FileSizeBound&)>& work) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    FileSizeBound bound;
    if (getrlimit(RLIMIT_FSIZE, &bound.unbound_) < 0) _exit(2);
    _exit(work(bound));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return status;
}

}  // namespace velmor
