// What the benchmarks share: timing a piece of work, the server they measure on, and a main() that
// reports an error instead of ending with an uncaught exception.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "../tests/support/pg_test.h"

namespace korvex::bench {

inline double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct ChildFigures {
  double seconds = 1e9;
  double megabytes = 1e9;  // peak resident memory
};

// Runs `work` in a child process, so that its peak resident memory (wait4's ru_maxrss) is its own,
// and answers its time and that peak; throws when it fails (`work` answers the exit code).
inline ChildFigures InChild(const std::string& who, const std::function<int()>& work) {
  const auto start = std::chrono::steady_clock::now();
  std::fflush(nullptr);  // or the child would print what the parent has buffered once more
  const pid_t child = fork();
  if (child < 0)
    throw std::runtime_error("fork failed");
  if (child == 0) {
    int code = 1;
    try {
      code = work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s\n", who.c_str(), error.what());
    }
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(who + " failed");
  }
  ChildFigures figures;
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.megabytes = static_cast<double>(usage.ru_maxrss) / 1024;
  return figures;
}

// A positive number from the environment (rounds, scales), or `fallback` when the variable is
// unset.
inline int EnvironmentNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : std::max(1, std::atoi(value));
}

// A private throwaway cluster, or the running one named by the environment variable
// KORVEX_BENCH_CLUSTER (a folder that tests/support/pg_cluster.sh started).
class BenchCluster {
 public:
  BenchCluster() {
    if (const char* dir = std::getenv("KORVEX_BENCH_CLUSTER")) {
      address_ = test::ReadCluster(dir);
    } else {
      own_.emplace();
      address_ = own_->Address();
    }
  }
  const test::PgCluster& Address() const { return address_; }
  // Names the psql that the benchmark runs as its peer: the server's own client binary.
  void PrintPsqlPeer() const {
    std::printf("psql peer: %s\n", address_.Program("psql").c_str());
    std::fflush(stdout);
  }

 private:
  std::optional<test::PrivateCluster> own_;
  test::PgCluster address_;
};

// Runs a benchmark's body; an error is printed with the benchmark's name and ends it with 1.
inline int RunBench(const char* name, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", name, error.what());
    return 1;
  }
}

}  // namespace korvex::bench
