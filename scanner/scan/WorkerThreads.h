// Owner of the scan manager's worker threads. A thread's handle can be let go without
// waiting for it, but the thread stays owned here until it has ended, and JoinAll waits
// for every thread ever started, so no worker outlives its owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Whether the thread's work has ended within `timeout` from now.
    bool WaitFor(std::chrono::milliseconds timeout);
    bool Ended();

private:
    friend class WorkerThreads;
    void MarkEnded();

    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { JoinAll(); }

    // Runs `work` on a new thread. An exception that leaves `work` is swallowed there.
    std::shared_ptr<WorkerThread> Start(std::function<void()> work);

    // Waits for every thread started so far. Not to be called from one of them.
    void JoinAll();

private:
    static void Entry(WorkerThread* thread, std::function<void()> work) noexcept;
    void JoinEnded();

    std::mutex mutex_;
    std::list<std::shared_ptr<WorkerThread>> threads_;
};
