// Members read ahead, examined on the instance's workers before their turn; the scanning
// thread then takes each result in the members' order as if it had examined the member
// itself, or examines it again where that could differ.

#include "ParallelMembers.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace Quorin {

namespace {

// Members read ahead are examined on the workers once they hold this many bytes.
constexpr std::size_t MinBatchBytes = 1u << 20;

} // namespace

bool ParallelMembers::AlwaysFromEnvironment() {
    char text[16] = {};
    const DWORD length = GetEnvironmentVariableA("QUORIN_READ_AHEAD", text, sizeof text);
    return length > 0 && length < sizeof text && std::strcmp(text, "always") == 0;
}

void ObjectScanner::ExamineAhead(std::deque<MemberPipeline::Event>& events) {
    WorkerPool* pool = members_ != nullptr ? members_->Pool() : nullptr;
    if (pool == nullptr || pool->Size() < 2) {
        return;
    }
    std::vector<MemberPipeline::Event*> todo;
    std::size_t bytes = 0;
    for (MemberPipeline::Event& event : events) {
        if (event.kind == MemberPipeline::Event::Kind::Examine) {
            todo.push_back(&event);
            bytes += event.bytes.size();
        }
    }
    // Waking the workers costs more than a few members or a few bytes take.
    if (todo.size() < 2 || bytes < MinBatchBytes) {
        return;
    }
    const std::size_t parts = std::min<std::size_t>(pool->Size(), todo.size());
    std::vector<DecidedTable>& tables = members_->Tables(parts);
    std::atomic<std::size_t> next{0};
    pool->Run(parts, [&](std::size_t part) {
        for (std::size_t k; (k = next++) < todo.size();) {
            if (stop_.load(std::memory_order_relaxed)) {
                return;
            }
            // A member examined here holds no container (the reader saw to that):
            // nothing it does is told, walked or counted against the limits.
            ObjectScanner worker(bases_, digester_, stop_, limits_, tables[part],
                                 [](const std::wstring&, std::int32_t, const char*) {});
            MemberPipeline::Event& event = *todo[k];
            const Finding finding =
                worker.ScanObject(event.bytes.data(), event.bytes.size(), event.object, 0, false);
            MemberPipeline::Examination& ahead = event.ahead;
            ahead.verdict = finding.verdict;
            ahead.name = finding.name;
            ahead.exhausted = worker.matchBudget_.Exhausted();
            ahead.spent = MatchBudget::BaseUnits + MatchBudget::PerByteUnits * event.bytes.size() -
                          worker.matchBudget_.Left();
            ahead.limit = worker.limitReached_;
            ahead.stopped = worker.stopped_ || worker.matchBudget_.Stopped();
            ahead.done = true;
        }
    });
}

bool ObjectScanner::TakeAhead(const MemberPipeline::Examination& ahead, std::size_t size,
                              Finding& finding) {
    // Here the member gets the budget the scan has left and its own share: where its own
    // allowance ran out, or this one would, or something is known to differ (a stop, a
    // budget that ran out before), it is examined again in its turn.
    if (!ahead.done || ahead.exhausted || ahead.stopped || matchBudget_.Exhausted() ||
        ahead.spent > matchBudget_.Left() + MatchBudget::PerByteUnits * size) {
        return false;
    }
    ++examined_;
    matchBudget_.Grant(size);
    matchBudget_.Spend(ahead.spent);
    limitReached_ = limitReached_ || ahead.limit;
    finding = Finding{};
    finding.verdict = ahead.verdict;
    finding.name = ahead.name;
    return true;
}

} // namespace Quorin
