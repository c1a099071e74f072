#include "WorkerPool.h"

#include "ThreadStack.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

namespace Quorin {

struct WorkerPool::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    const std::function<void(std::size_t)>* part = nullptr;
    std::size_t next = 0;
    std::size_t count = 0;
    std::size_t unfinished = 0;
    std::exception_ptr failure;
    bool quit = false;
    std::vector<HANDLE> threads;

    // Takes parts of the current batch until none is left; false once quit.
    bool Work(std::unique_lock<std::mutex>& lock) {
        while (part != nullptr && next < count) {
            const std::size_t k = next++;
            const auto* job = part;
            lock.unlock();
            std::exception_ptr error;
            try {
                (*job)(k);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error && !failure) {
                failure = error;
            }
            if (--unfinished == 0) {
                done.notify_all();
            }
        }
        return !quit;
    }
};

// A worker: parts of batches until the pool ends. Nothing escapes it.
namespace {

DWORD WINAPI WorkerMain(LPVOID argument) {
    Tavrix::ReleaseUnusedStack();
    auto* held = static_cast<std::shared_ptr<WorkerPool::Shared>*>(argument);
    std::shared_ptr<WorkerPool::Shared> shared = std::move(*held);
    delete held;
    try {
        std::unique_lock<std::mutex> lock(shared->mutex);
        while (shared->Work(lock)) {
            shared->wake.wait(lock, [&] {
                return shared->quit || (shared->part != nullptr && shared->next < shared->count);
            });
        }
    } catch (...) {
        // A failure of the lock itself: the batch's caller still ends its own parts.
    }
    return 0;
}

} // namespace

WorkerPool::WorkerPool(unsigned size) : size_(1), shared_(std::make_shared<Shared>()) {
    ProcessEnding(); // looked up now, while every thread still runs
    for (unsigned k = 1; k < size; ++k) {
        auto* held = new std::shared_ptr<Shared>(shared_);
        HANDLE thread = CreateThread(nullptr, 256u << 10, &WorkerMain, held,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread == nullptr) {
            delete held;
            break;
        }
        shared_->threads.push_back(thread);
        ++size_;
    }
}

WorkerPool::~WorkerPool() {
    if (ProcessEnding()) {
        return; // the workers are gone: what they share stays as it is
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->quit = true;
    }
    shared_->wake.notify_all();
    EndThreads(shared_->threads);
}

bool ProcessEnding() {
    using Query = BOOLEAN(WINAPI*)();
    static const Query query = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        FARPROC found =
            ntdll != nullptr ? GetProcAddress(ntdll, "RtlDllShutdownInProgress") : nullptr;
        return reinterpret_cast<Query>(reinterpret_cast<void (*)()>(found));
    }();
    return query != nullptr && query() != FALSE;
}

void EndThreads(std::vector<void*>& threads) {
    // Bounded: a thread held up (the process ending around it) is left to the system.
    for (std::size_t k = 0; k < threads.size(); k += MAXIMUM_WAIT_OBJECTS) {
        DWORD n =
            static_cast<DWORD>(std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, threads.size() - k));
        WaitForMultipleObjects(n, threads.data() + k, TRUE, 2000);
    }
    for (HANDLE thread : threads) {
        CloseHandle(thread);
    }
    threads.clear();
}

void WorkerPool::Run(std::size_t count, const std::function<void(std::size_t)>& part) {
    if (count == 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->part = &part;
    shared_->next = 0;
    shared_->count = count;
    shared_->unfinished = count;
    shared_->failure = nullptr;
    lock.unlock();
    shared_->wake.notify_all();
    lock.lock();
    shared_->Work(lock);
    shared_->done.wait(lock, [&] { return shared_->unfinished == 0; });
    shared_->part = nullptr;
    std::exception_ptr failure = shared_->failure;
    shared_->failure = nullptr;
    lock.unlock();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

unsigned WorkerPool::DefaultSize() {
    char text[16] = {};
    DWORD length = GetEnvironmentVariableA("QUORIN_WORKERS", text, sizeof text);
    if (length > 0 && length < sizeof text) {
        long value = std::strtol(text, nullptr, 10);
        if (value >= 1) {
            return static_cast<unsigned>(std::min(value, 16L));
        }
    }
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return std::clamp<unsigned>(info.dwNumberOfProcessors, 1, 16);
}

} // namespace Quorin
