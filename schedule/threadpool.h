// A fixed set of worker threads for splitting one frame's rows, fork and join: ParallelFor
// hands out ranges and returns when all are done. The calling thread works too.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadPool {
public:
    // `threads` workers in all, the caller included; 0 means one per core. Throws
    // std::system_error when a thread cannot be started (none is left running then).
    explicit ThreadPool(int threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls body(first, end) over pieces of [begin, end) of about `grain` items or more, spread
    // over the threads; returns when every piece is done. One call at a time per pool: a call
    // made while another runs (from another thread, or from inside a body) does its whole
    // range on its calling thread.
    void ParallelFor(int32_t begin, int32_t end, int32_t grain, const std::function<void(int32_t, int32_t)> &body);

    // The cores of this machine, at least 1.
    static int Cores();

private:
    void Work();
    void Stop();
    void RunPieces();

    std::vector<std::thread> workers_;
    std::mutex calling_;  // held by the call that runs on the workers
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int32_t, int32_t)> *body_ = nullptr;
    int32_t next_ = 0, end_ = 0, piece_ = 1;
    int busy_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
};

// body(first, end) over [0, count), split over at most `share` threads of the pool, in pieces
// of at least `minItems` items; on the calling thread alone (with nothing allocated) without
// a pool or with a share of one. The whole pool: a few pieces per thread, so uneven pieces
// even out. Part of it: one piece per thread, so that no more threads than the share work on it.
template <class Body>
void SplitOver(ThreadPool *pool, int share, int32_t count, int32_t minItems, const Body &body)
{
    if (count <= 0)
        return;
    if (!pool || share <= 1 || count < 2 * minItems) {
        body(int32_t{0}, count);
        return;
    }
    const int pieces = share >= pool->size() ? share * 4 : share;
    const int32_t grain = std::max<int32_t>(minItems, (count + pieces - 1) / pieces);
    pool->ParallelFor(0, count, grain, [&](int32_t first, int32_t end) { body(first, end); });
}
