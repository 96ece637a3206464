/*
 * Lets threads work through numbered chunks while their diagnostics are collected for later. A
 * shared counter deals out the chunks, and the first exception is kept until every worker is
 * joined.
 */
#include "model/parallel.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tdl {

RecordingState::RecordingState(const CompilerState& ap_run,
                               std::vector<RecordedDiagnostic>& ap_kept)
    : observer_([&ap_kept](const Diagnostic& ap_diagnostic) {
        // The message is copied because its view ends with this call.
        ap_kept.push_back({ap_diagnostic, std::string(ap_diagnostic.message)});
      }),
      state_(ap_run) {
  state_.console = nullptr;
  state_.observer = &observer_;
}

void run_chunks(int threads, std::size_t chunks, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto take = [&] {
    try {
      for (std::size_t chunk = next++; chunk < chunks && !failed; chunk = next++) work(chunk);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (failure == nullptr) failure = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> workers;
  try {
    workers.reserve(static_cast<std::size_t>(threads > 1 ? threads - 1 : 0));
    // The calling thread is one of the team: 8 threads and 3 chunks start 2 workers.
    for (int i = 1; i < threads && static_cast<std::size_t>(i) < chunks; ++i) {
      workers.emplace_back(take);
    }
  } catch (...) {
    // Fewer threads: those started, and this one, take what is left.
  }
  take();
  for (std::thread& worker : workers) worker.join();
  // No lock is needed: the joins have ended every other thread that could write it.
  if (failure != nullptr) std::rethrow_exception(failure);
}

}  // namespace tdl
