#include "WorkerThreads.h"

#include "Log.h"
#include "ThreadStack.h"

bool WorkerThread::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [this] { return done_; });
}

bool WorkerThread::Ended() {
    std::lock_guard lock(mutex_);
    return done_;
}

void WorkerThread::MarkEnded() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
}

std::shared_ptr<WorkerThread> WorkerThreads::Start(std::function<void()> work) {
    JoinEnded();
    auto thread = std::make_shared<WorkerThread>();
    std::lock_guard lock(mutex_);
    thread->thread_ = std::thread(&WorkerThreads::Entry, thread.get(), std::move(work));
    threads_.push_back(thread);
    return thread;
}

void WorkerThreads::Entry(WorkerThread* thread, std::function<void()> work) noexcept {
    Tavrix::ReleaseUnusedStack();
    try {
        work();
    } catch (...) {
        Tavrix::LogWarn(L"Scan worker thread ended by an exception");
    }
    try {
        work = nullptr; // whatever the work holds is released before the thread counts as ended
    } catch (...) {
    }
    thread->MarkEnded();
}

void WorkerThreads::JoinEnded() {
    std::list<std::shared_ptr<WorkerThread>> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            auto next = std::next(it);
            if ((*it)->Ended()) {
                ended.splice(ended.end(), threads_, it);
            }
            it = next;
        }
    }
    for (auto& thread : ended) {
        thread->thread_.join();
    }
}

void WorkerThreads::JoinAll() {
    for (;;) {
        std::shared_ptr<WorkerThread> thread;
        {
            std::lock_guard lock(mutex_);
            if (threads_.empty()) {
                return;
            }
            thread = threads_.front();
            threads_.pop_front();
        }
        if (thread->thread_.get_id() == std::this_thread::get_id()) {
            thread->thread_.detach(); // a worker cannot wait for itself
        } else {
            thread->thread_.join();
        }
    }
}
