// The process-wide data-parallel pool: oneTBB's workers, which every
// parallel section outside a pool of its own runs on (the file search, the
// measures, the hashing). oneTBB makes one worker fewer than the processors
// the process may use; past nine processors the program holds them to 8, so
// that a large machine keeps processors free for the rest of the desktop.
#pragma once

#include <cstddef>
#include <optional>

namespace shared_pool {

// The pool's threads for `n` logical processors: n − 1, at least 1 and at
// most 8; 1 when the number is not known (0).
unsigned threads_for(unsigned n);

// The bound on oneTBB's parallelism (its workers and one calling thread)
// that gives `n` processors their pool, where oneTBB's own count of
// `default_concurrency` would make more; none where its own count already
// is the pool's (up to nine processors) or `n` is not known. A bound
// holds every pool of the process, those of a walk's own included: none is
// larger than 8 threads on a machine that has the bound.
std::optional<size_t> bound_for(unsigned n, size_t default_concurrency);

// Sizes the pool from the processors this process may use, once, at the
// start of the process; a bound that cannot be set is ignored.
void start();

}  // namespace shared_pool
