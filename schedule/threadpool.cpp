/*
 * Splits a range of rows over a fixed set of threads that sleep between calls. ParallelFor
 * publishes the range and a new generation number under mutex_, wakes the workers and takes pieces
 * alongside them until none is left. It returns only after each worker has reported back through
 * busy_, so the fields describing a call are never replaced while a worker still reads them.
 */
#include "schedule/threadpool.h"

#include <algorithm>

ThreadPool::ThreadPool(int threads)
{
    const int total = threads > 0 ? threads : Cores();
    try {
        // Counts from 1 because the calling thread is one of the total: 4 starts three workers, 1
        // starts none.
        for (int i = 1; i < total; ++i)
            workers_.emplace_back([this] { Work(); });
    } catch (...) {
        // A thread that cannot be started: the ones that were are stopped and joined before the
        // failure goes on to the caller.
        Stop();
        throw;
    }
}

ThreadPool::~ThreadPool()
{
    Stop();
}

void ThreadPool::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so a worker that has just tested the condition cannot miss the
        // wake-up and leave join waiting.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : workers_)
        t.join();
    workers_.clear();
}

int ThreadPool::Cores()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

void ThreadPool::ParallelFor(int32_t begin, int32_t end, int32_t grain, const std::function<void(int32_t, int32_t)> &body)
{
    if (end <= begin)
        return;
    const int32_t count = end - begin;
    // A few pieces per thread, so uneven rows even out, but none smaller than the grain.
    const int32_t pieces = std::max<int32_t>(1, std::min<int32_t>(count / std::max<int32_t>(grain, 1), size() * 4));
    std::unique_lock<std::mutex> calling(calling_, std::try_to_lock);
    if (pieces == 1 || workers_.empty() || !calling.owns_lock()) {
        body(begin, end);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        body_ = &body;
        next_ = begin;
        end_ = end;
        // Rounded up so the pieces cover the range: 100 rows, grain 8 and 4 threads give 12 pieces
        // of 9, the last of 1.
        piece_ = (count + pieces - 1) / pieces;
        // Counts workers, not pieces: even one that wakes to find nothing left must check in
        // before body goes out of use.
        busy_ = static_cast<int>(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    RunPieces();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    body_ = nullptr;
}

void ThreadPool::RunPieces()
{
    for (;;) {
        int32_t first, last;
        const std::function<void(int32_t, int32_t)> *body;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (next_ >= end_)
                return;
            first = next_;
            last = std::min(end_, first + piece_);
            next_ = last;
            body = body_;
        }
        (*body)(first, last);
    }
}

void ThreadPool::Work()
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
        }
        RunPieces();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
        }
        done_.notify_one();
    }
}
