// A few worker threads owned by an engine instance, for the work of one large object
// that can be split: Run hands out the parts of one batch to the workers and to the
// calling thread and returns when every part has ended. Started on first use.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace Quorin {

class WorkerPool {
public:
    // `size` threads in all, the calling thread of Run one of them.
    explicit WorkerPool(unsigned size);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Ends the workers (waiting a moment for them).
    ~WorkerPool();

    unsigned Size() const { return size_; }
    // Calls part(k) for every k in [0, count), each once, on any of the threads; returns
    // when all have returned. An exception of a part is rethrown here once all ended.
    void Run(std::size_t count, const std::function<void(std::size_t)>& part);

    // The processor count (at most 16); the environment variable QUORIN_WORKERS, when set
    // to a number from 1 on, says otherwise (1: everything on the scanning thread).
    static unsigned DefaultSize();

    // What the threads share (outlives the pool while a worker still holds it).
    struct Shared;

private:
    unsigned size_;
    std::shared_ptr<Shared> shared_;
};

// Waits a moment for threads told to end, then closes their handles.
void EndThreads(std::vector<void*>& threads);
// True while the process is ending: its other threads are gone, with whatever locks they
// held, so what they shared must not be touched (nor waited for).
bool ProcessEnding();

} // namespace Quorin
