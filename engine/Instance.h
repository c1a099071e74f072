// One engine instance: the bases it scans with, the routines its creator handed in,
// its stop flag and the buffers it reuses from one scan to the next. One thread at a
// time scans with an instance; any thread may stop it.
#pragma once

#include "bases/Bases.h"
#include "CoreApi.h"
#include "bases/Digest.h"
#include "ObjectScanner.h"
#include "ParallelMembers.h"
#include "ReadAhead.h"
#include "StreamAnchors.h"
#include "WorkerPool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quorin {

class Instance {
public:
    Instance(std::int32_t number, std::shared_ptr<const Bases> bases,
             OnEngineObjectRoutine onEngineObject);

    const Bases& GetBases() const { return *bases_; }

    std::int32_t ScanFile(const CoreScanParams& params);
    std::int32_t ScanMemory(const std::uint8_t* data, std::size_t size, char* threatName);
    // Any thread: ends the running scan and the read ahead of the next file.
    void Stop() {
        stop_.store(true);
        readAhead_.Cancel();
    }
    // The file the next detect call is likely to name (empty: none). It is read while
    // that call's own file is matched.
    void SetNextFile(std::wstring path) { nextFile_ = std::move(path); }
    // Detect calls whose file was read ahead.
    std::uint32_t ReadAheadHits() const { return readAhead_.Hits(); }

private:
    std::int32_t Detect(const std::wstring& path, const std::wstring& next, CoreScanResult& result,
                        char* threatName);
    // Starts reading the next file once this one's `size` bytes are in hand, when they
    // take long enough to match.
    void StartNext(const std::wstring& next, std::uint64_t size) {
        if (size >= ReadAhead::MinMatched) {
            readAhead_.Start(next);
        }
    }
    // The verdict of the file held whole in buffer_.
    std::int32_t DetectWhole(const std::wstring& path, CoreScanResult& result, char* threatName);
    std::int32_t Cure(const std::wstring& path, CoreScanResult& result, char* threatName);
    ObjectScanner MakeScanner();
    std::int32_t Conclude(const ObjectScanner& scanner, const Finding& finding,
                          CoreScanResult& result, char* threatName) const;

    std::int32_t number_;
    std::shared_ptr<const Bases> bases_;
    OnEngineObjectRoutine onEngineObject_;
    Digester digester_;
    ScanLimits limits_;
    std::atomic<bool> stop_{false};
    DecidedTable decided_;
    std::vector<std::uint8_t> buffer_;
    // Workers for large files, started with the first one (none on one processor).
    StreamAnchors* Workers();
    std::unique_ptr<WorkerPool> pool_;
    std::unique_ptr<StreamAnchors> streamAnchors_;
    bool workersTried_ = false;
    // Threads for containers' readers and the pool for their members (none when all work
    // stays on the scanning thread).
    static constexpr unsigned ReaderThreads = 3; // nesting levels read ahead at once
    ParallelMembers members_{WorkerPool::DefaultSize() > 1 ? ReaderThreads : 0u, [this] {
                                 StreamAnchors* workers = Workers();
                                 return workers != nullptr ? &workers->Pool() : nullptr;
                             }};
    ReadAhead readAhead_;
    std::wstring nextFile_;
};

} // namespace Quorin
