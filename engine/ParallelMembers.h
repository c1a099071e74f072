// What an instance lends its scans for the members of containers: threads for the
// containers' readers (MemberPipeline), and the worker pool, on which the members a
// reader has read ahead are examined side by side before their turn comes (each with
// a table of its own of what was decided).
#pragma once

#include "MemberPipeline.h"
#include "ObjectScanner.h"
#include "WorkerPool.h"

#include <functional>
#include <vector>

namespace Quorin {

class ParallelMembers {
public:
    // `pool` gives the instance's pool (started when first asked for; null: none).
    ParallelMembers(unsigned readers, std::function<WorkerPool*()> pool)
        : readers_(readers), pool_(std::move(pool)) {}

    WalkThreads& Readers() { return readers_; }
    // Every container is read ahead, whatever its format and the signatures (the
    // environment variable QUORIN_READ_AHEAD=always, for tests).
    bool Always() const { return always_; }
    WorkerPool* Pool() { return pool_ ? pool_() : nullptr; }
    // One table per part of a batch.
    std::vector<DecidedTable>& Tables(std::size_t parts) {
        if (tables_.size() < parts) {
            tables_.resize(parts);
        }
        return tables_;
    }

private:
    static bool AlwaysFromEnvironment();
    WalkThreads readers_;
    bool always_ = AlwaysFromEnvironment();
    std::function<WorkerPool*()> pool_;
    std::vector<DecidedTable> tables_;
};

} // namespace Quorin
