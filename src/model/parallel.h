// Work cut into numbered chunks, done on a run's threads.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "model/tdl.h"

namespace tdl {

// The run's state as work on a thread reads it, with a sink of its own: no
// console, and what is said through it kept in `kept`, in order, for the
// calling thread to emit in its place (emit_recorded).
class RecordingState {
 public:
  RecordingState(const CompilerState& ap_run, std::vector<RecordedDiagnostic>& ap_kept);
  RecordingState(const RecordingState&) = delete;
  RecordingState& operator=(const RecordingState&) = delete;
  CompilerState& state() { return state_; }

 private:
  DiagnosticObserver observer_;
  CompilerState state_;
};

// Whether a run's passes go on its threads: more than one, and enough
// definitions read for starting them to pay.
inline bool runs_on_threads(const CompilerState& ap_state) {
  return ap_state.threads > 1 && ap_state.definition_bytes >= ap_state.parallel_min_bytes;
}

// Calls work(chunk) once for every chunk in [0, chunks), on up to `threads`
// threads, the calling thread one of them; the threads take the chunks in
// increasing order. A thread that cannot be started leaves its share to the
// others. The first exception a call throws stops the threads from taking
// further chunks; once every thread is joined it is thrown again here, so a
// failure on a worker ends the caller as the same failure on one thread
// would. Whatever the chunks write must be theirs alone.
void run_chunks(int threads, std::size_t chunks, const std::function<void(std::size_t)>& work);

}  // namespace tdl
