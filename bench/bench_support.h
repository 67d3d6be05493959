// What the benchmarks share: timing a piece of work, the server they measure on, and a main() that
// reports an error instead of ending with an uncaught exception.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>

#include "../tests/support/pg_test.h"

namespace korvex::bench {

inline double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
