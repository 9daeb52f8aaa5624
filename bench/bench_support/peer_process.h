#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

// The benchmark binary itself started again with one flag (its peer role), with our environment;
// stopped with SIGTERM and reaped when this goes out of scope.
class PeerProcess {
 public:
  PeerProcess(const std::string& self_path, const std::string& peer_flag) {
    std::string self = self_path;
    std::string flag = peer_flag;
    char* argv[] = {self.data(), flag.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

 private:
  pid_t pid_ = -1;
};
