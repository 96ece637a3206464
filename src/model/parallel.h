// Work cut into numbered chunks, done on a run's threads.
#pragma once

#include <cstddef>
#include <functional>

namespace tdl {

// Calls work(chunk) once for every chunk in [0, chunks), on up to `threads`
// threads, the calling thread one of them; the threads take the chunks in
// increasing order. A thread that cannot be started leaves its share to the
// others. The first exception a call throws stops the threads from taking
// further chunks; once every thread is joined it is thrown again here, so a
// failure on a worker ends the caller as the same failure on one thread
// would. Whatever the chunks write must be theirs alone.
void run_chunks(int threads, std::size_t chunks, const std::function<void(std::size_t)>& work);

}  // namespace tdl
