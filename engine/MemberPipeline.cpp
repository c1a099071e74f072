#include "MemberPipeline.h"

#include "ThreadStack.h"
#include "WorkerPool.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace Quorin {

struct WalkThreads::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    unsigned idle = 0;
    bool quit = false;
    std::vector<HANDLE> threads;
};

namespace {

// A thread: jobs until the set ends. Nothing escapes it.
DWORD WINAPI WalkThreadMain(LPVOID argument) {
    Tavrix::ReleaseUnusedStack();
    auto* held = static_cast<std::shared_ptr<WalkThreads::Shared>*>(argument);
    std::shared_ptr<WalkThreads::Shared> shared = std::move(*held);
    delete held;
    try {
        std::unique_lock<std::mutex> lock(shared->mutex);
        while (true) {
            shared->wake.wait(lock, [&] { return shared->quit || !shared->jobs.empty(); });
            if (shared->quit) {
                break;
            }
            std::function<void()> job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            ++shared->idle;
        }
    } catch (...) {
        // A failure of the lock itself: the job's owner is told by the job.
    }
    return 0;
}

} // namespace

bool WalkThreads::AddThread() {
    auto* held = new std::shared_ptr<Shared>(shared_);
    HANDLE thread = CreateThread(nullptr, 256u << 10, &WalkThreadMain, held,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        delete held;
        return false;
    }
    shared_->threads.push_back(thread);
    ++shared_->idle;
    return true;
}

WalkThreads::~WalkThreads() {
    if (!shared_ || ProcessEnding()) {
        return; // none started, or the threads are gone with the process
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->quit = true;
    }
    shared_->wake.notify_all();
    EndThreads(shared_->threads);
}

bool WalkThreads::TryRun(std::function<void()> job) {
    if (count_ == 0) {
        return false;
    }
    if (!shared_) {
        shared_ = std::make_shared<Shared>();
        ProcessEnding(); // looked up now, while every thread still runs
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // A thread more only when every one is busy (a walk inside a walk).
        if (shared_->idle == 0 && (shared_->threads.size() >= count_ || !AddThread())) {
            return false;
        }
        --shared_->idle;
        shared_->jobs.push_back(std::move(job));
    }
    shared_->wake.notify_one();
    return true;
}

struct MemberPipeline::State {
    std::mutex mutex;
    std::condition_variable toScanner; // events came, or the reader ended
    std::condition_variable toReader;  // room for events, or a call was answered
    std::deque<Event> events;
    std::size_t pendingBytes = 0;
    bool scannerWaits = false;
    bool readerWaits = false;
    bool readerDone = false;
    // Enough for the scanning thread to be woken for.
    bool Ready() const {
        return readerDone || (!events.empty() && (readerWaits || pendingBytes >= MaxWakeBytes ||
                                                  events.size() >= MaxWakeEvents));
    }
    static constexpr std::size_t MaxWakeBytes = WakeBytes;
    static constexpr std::size_t MaxWakeEvents = WakeEvents;
    std::exception_ptr failure;
    // The call being answered: its number, and the result once answered.
    std::uint64_t callsAnswered = 0;
    bool callResult = false;
    // Buffers of examined members, reused for the next copies.
    std::vector<std::vector<std::uint8_t>> spare;
};

namespace {

// Buffers kept for reuse: a few, none larger than this.
constexpr std::size_t SpareBuffers = 2;
constexpr std::size_t MaxSpareCapacity = 1u << 20;

} // namespace

MemberPipeline::MemberPipeline() : state_(std::make_shared<State>()) {}

MemberPipeline::~MemberPipeline() {
    if (!started_) {
        return;
    }
    ended_.store(true, std::memory_order_release);
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->events.clear();
    state_->pendingBytes = 0;
    // A reader waiting for room or for a call's answer goes on, and sees the end.
    state_->callsAnswered = UINT64_MAX;
    state_->callResult = false;
    state_->toReader.notify_all();
    state_->scannerWaits = true;
    state_->toScanner.wait(lock, [&] { return state_->readerDone; });
}

bool MemberPipeline::Start(WalkThreads& threads, std::function<void()> reader) {
    std::shared_ptr<State> state = state_;
    started_ = threads.TryRun([state, reader = std::move(reader)] {
        std::exception_ptr failure;
        try {
            reader();
        } catch (...) {
            failure = std::current_exception();
        }
        // The last touch of the pipeline: its owner may go once this is seen.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->failure = failure;
        state->readerDone = true;
        state->toScanner.notify_all();
    });
    return started_;
}

void MemberPipeline::Post(Event&& event) {
    State& state = *state_;
    const std::size_t size = event.bytes.size();
    std::unique_lock<std::mutex> lock(state.mutex);
    // The first member waiting may be of any size; more wait only while they are few.
    auto room = [&] {
        return Ended() || state.events.empty() ||
               (state.events.size() < MaxPendingEvents &&
                state.pendingBytes + size <= MaxPendingBytes);
    };
    if (!room()) {
        state.readerWaits = true;
        if (state.scannerWaits) {
            state.toScanner.notify_all();
        }
        state.toReader.wait(lock, room);
        state.readerWaits = false;
    }
    if (Ended()) {
        return;
    }
    state.pendingBytes += size;
    state.events.push_back(std::move(event));
    if (state.scannerWaits && state.Ready()) {
        state.toScanner.notify_all();
    }
}

void MemberPipeline::Examine(std::wstring object, const std::uint8_t* data, std::size_t size,
                             std::vector<std::uint8_t>* owned) {
    Event event;
    event.kind = Event::Kind::Examine;
    event.object = std::move(object);
    std::vector<std::uint8_t> spare;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->spare.empty()) {
            spare = std::move(state_->spare.back());
            state_->spare.pop_back();
        }
    }
    if (owned != nullptr && size != 0 && owned->data() == data && owned->size() >= size) {
        event.bytes = std::move(*owned);
        event.bytes.resize(size);
        *owned = std::move(spare);
    } else {
        event.bytes = std::move(spare);
        event.bytes.reserve(1); // never a null pointer, even for an empty member
        event.bytes.assign(data, data + size);
    }
    Post(std::move(event));
}

void MemberPipeline::Skip(int why) {
    Event event;
    event.kind = Event::Kind::Skip;
    event.why = why;
    Post(std::move(event));
}

void MemberPipeline::Threat(std::wstring object, const char* threat) {
    Event event;
    event.kind = Event::Kind::Threat;
    event.object = std::move(object);
    event.threat = threat;
    Post(std::move(event));
}

bool MemberPipeline::Call(const std::function<bool()>& call) {
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (Ended()) {
        return false;
    }
    Event event;
    event.kind = Event::Kind::Call;
    event.call = &call;
    state.events.push_back(std::move(event));
    // Calls are answered one at a time, in order: this one is the next.
    const std::uint64_t number = state.callsAnswered + 1;
    state.readerWaits = true;
    if (state.scannerWaits) {
        state.toScanner.notify_all();
    }
    state.toReader.wait(lock, [&] { return state.callsAnswered >= number; });
    state.readerWaits = false;
    return state.callsAnswered == number && state.callResult;
}

bool MemberPipeline::Run(const Handler& handle, const Prepare& prepare) {
    State& state = *state_;
    bool endedHere = false;
    std::deque<Event> taken;
    std::unique_lock<std::mutex> lock(state.mutex);
    while (true) {
        state.scannerWaits = true;
        state.toScanner.wait(lock, [&] { return state.Ready(); });
        state.scannerWaits = false;
        if (state.events.empty()) {
            break; // the reader ended, and everything it told was taken
        }
        taken.swap(state.events);
        state.pendingBytes = 0;
        if (state.readerWaits) {
            state.toReader.notify_all();
        }
        lock.unlock();
        if (prepare && !endedHere) {
            prepare(taken);
        }
        for (Event& event : taken) {
            bool go = false;
            if (!endedHere) {
                try {
                    go = handle(event);
                } catch (...) {
                    // The reader is told the walk ended before this goes on up.
                    ended_.store(true, std::memory_order_release);
                    lock.lock();
                    if (event.kind == Event::Kind::Call) {
                        ++state.callsAnswered;
                        state.callResult = false;
                        state.toReader.notify_all();
                    }
                    lock.unlock();
                    throw;
                }
                if (!go) {
                    endedHere = true;
                    ended_.store(true, std::memory_order_release);
                }
            }
            if (event.kind == Event::Kind::Call) {
                lock.lock();
                ++state.callsAnswered;
                state.callResult = go;
                state.toReader.notify_all();
                lock.unlock();
            }
        }
        lock.lock();
        for (Event& event : taken) {
            if (state.spare.size() < SpareBuffers && event.bytes.capacity() != 0 &&
                event.bytes.capacity() <= MaxSpareCapacity) {
                state.spare.push_back(std::move(event.bytes));
            }
        }
        taken.clear();
        if (endedHere && state.readerWaits) {
            state.toReader.notify_all(); // a reader waiting for room sees the end
        }
    }
    std::exception_ptr failure = state.failure;
    state.failure = nullptr;
    started_ = false; // the reader is done: nothing left to wait for
    lock.unlock();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return endedHere;
}

} // namespace Quorin
