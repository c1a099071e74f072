// A container's reader run on a thread of its own while the scanning thread examines the
// members it has read: the reader decodes the next members meanwhile. What the reader
// tells (a member to examine, something passed over, an entry that is a threat, work that
// must be done on the scanning thread) becomes an event, and the scanning thread takes
// the events in the reader's order, as one thread calling the sink would have met them.
// Once an event ends the walk (a threat, a stop), the events after it are dropped unseen:
// they never happened. The reader waits for the scanning thread where what it decides
// next depends on it (the room left once a container member was walked).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quorin {

// A few threads that each run one container's reader at a time, each started when first
// needed. None when the instance keeps all its work on the scanning thread.
class WalkThreads {
public:
    explicit WalkThreads(unsigned count) : count_(count) {}
    WalkThreads(const WalkThreads&) = delete;
    WalkThreads& operator=(const WalkThreads&) = delete;
    // Ends the threads (waiting a moment for them).
    ~WalkThreads();

    // Runs `job` on a free thread; false when none is free (the caller does it itself).
    // `job` must not throw.
    bool TryRun(std::function<void()> job);

    // What the threads share (outlives this while a thread still holds it).
    struct Shared;

private:
    // One more thread, idle (under the lock); false when none could be made.
    bool AddThread();
    unsigned count_;
    std::shared_ptr<Shared> shared_;
};

class MemberPipeline {
public:
    // A member this large or larger is examined while the reader waits: one that would be
    // copied, and one whose buffer is handed over.
    static constexpr std::size_t MaxCopied = 1u << 20;
    static constexpr std::size_t MaxHandedOver = 8u << 20;
    // Bytes of members read ahead and not yet examined, beyond the first one waiting.
    static constexpr std::size_t MaxPendingBytes = 2u << 20;
    static constexpr std::size_t MaxPendingEvents = 256;
    // The scanning thread is woken for this much at once (or when the reader waits or ends).
    static constexpr std::size_t WakeBytes = 1u << 20;
    static constexpr std::size_t WakeEvents = 64;

    // What examining a member on a worker, before its turn, found (see
    // ObjectScanner::ExamineAhead).
    struct Examination {
        bool done = false;
        std::int32_t verdict = 0;
        const char* name = nullptr;
        std::uint64_t spent = 0; // units of the match budget
        bool exhausted = false;  // its own budget ran out
        bool limit = false;      // something was left unexamined
        bool stopped = false;
    };
    struct Event {
        enum class Kind { Examine, Skip, Threat, Call } kind = Kind::Skip;
        std::wstring object;             // Examine, Threat: the inner object's name
        std::vector<std::uint8_t> bytes; // Examine: a copy of its bytes
        int why = 0;                     // Skip: the reason, as the sink's enum
        const char* threat = nullptr;    // Threat
        const std::function<bool()>* call = nullptr;
        Examination ahead; // Examine: filled in by the events' `prepare`
    };
    // Takes one event on the scanning thread; false when the walk is to end.
    using Handler = std::function<bool(Event&)>;
    // Sees the events taken at once before they are handled one by one.
    using Prepare = std::function<void(std::deque<Event>&)>;

    MemberPipeline();
    MemberPipeline(const MemberPipeline&) = delete;
    MemberPipeline& operator=(const MemberPipeline&) = delete;
    // Ends the walk and waits for the reader, if it still runs.
    ~MemberPipeline();

    // Starts `reader` on one of `threads`; false when none is free (nothing started).
    bool Start(WalkThreads& threads, std::function<void()> reader);
    // On the scanning thread: every event, in order, until the reader has ended; then
    // rethrows what the reader threw. True when the walk was ended by an event.
    bool Run(const Handler& handle, const Prepare& prepare = nullptr);

    // On the reader's thread:
    // True once the walk has ended (a stop is the caller's to look at).
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    // A member to examine later: its bytes are copied, or, when `owned` holds them from
    // its start, that buffer is taken (and a spare one left in its place). Waits while
    // too much is pending.
    void Examine(std::wstring object, const std::uint8_t* data, std::size_t size,
                 std::vector<std::uint8_t>* owned = nullptr);
    void Skip(int why);
    void Threat(std::wstring object, const char* threat);
    // Runs `call` on the scanning thread after every event before it and returns its
    // result; false, without running it, once the walk has ended.
    bool Call(const std::function<bool()>& call);

private:
    void Post(Event&& event);
    struct State;
    std::shared_ptr<State> state_;
    std::atomic<bool> ended_{false};
    bool started_ = false;
};

} // namespace Quorin
