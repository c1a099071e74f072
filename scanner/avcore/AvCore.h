// Public face of the engine binding.
//
// CAvCore starts the engine library for a bases folder, reports its version and record
// count and creates scanners. A CAvCoreScanner owns one engine instance and scans or
// cures one file per call, synchronously on the caller's thread; it reports what the
// engine examined and found through two signals emitted on that thread.
#pragma once

#include "AvCoreException.h"
#include "Threat.h"

#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace AvCore {

class CAvCoreImpl;
class CAvCoreScannerImpl;

class CAvCoreScanner {
public:
    // (object name, object type, inner): one object the engine examined during a scan.
    using ObjectScannedSignal = boost::signals2::signal<void(const wchar_t*, ObjectType, bool)>;
    // One detection. The record is reused by the scanner: slots that keep it copy it.
    using ThreatFoundSignal = boost::signals2::signal<void(const Threat&)>;

    // Made by CAvCore::CreateScanner; takes ownership of `impl`.
    CAvCoreScanner(std::weak_ptr<CAvCoreImpl> core, std::unique_ptr<CAvCoreScannerImpl> impl);
    CAvCoreScanner(const CAvCoreScanner&) = delete;
    CAvCoreScanner& operator=(const CAvCoreScanner&) = delete;
    virtual ~CAvCoreScanner();

    // Detects: true when the file is clean, false when a threat was found (and emitted).
    // A slot that throws while the engine runs ends the scan; its exception is raised
    // here once the engine has returned (the same holds for Cure).
    bool Scan(const std::wstring& path);
    // The same detect call, telling a clean file from one the engine could not scan.
    // `next`, when given, names the file that the following call will likely scan: an
    // engine that can reads it while this one is matched.
    ScanResult Detect(const std::wstring& path, const std::wstring* next = nullptr);
    // Cures with `action` 1: true when the engine reports the cure as done. Any other
    // action returns false without calling the engine.
    bool Cure(const std::wstring& path, std::int32_t action);
    // Asks the running Scan or Cure to end soon. Any thread may call it; a request made
    // while no scan runs is forgotten when the next one starts.
    void Stop() noexcept;

    ObjectScannedSignal ObjectScanned;
    ThreatFoundSignal ThreatFound;

private:
    std::weak_ptr<CAvCoreImpl> core_;
    std::unique_ptr<CAvCoreScannerImpl> impl_;
};

class CAvCore {
public:
    // Loads Quorin.DLL from `basesFolder` and starts its base instance. Throws
    // AvCoreException (current directory failures) or std::runtime_error (library or
    // base instance failures); both mean the engine could not be started.
    explicit CAvCore(const std::wstring& basesFolder);
    CAvCore(const CAvCore&) = delete;
    CAvCore& operator=(const CAvCore&) = delete;
    virtual ~CAvCore();

    // A scanner with its own engine instance, or an empty pointer when it cannot be made.
    // `options` points to eight 32-bit scan options (null: all zero). The library stays
    // loaded while any scanner exists, even after this object is gone.
    std::shared_ptr<CAvCoreScanner> CreateScanner(std::int32_t scannerParameter,
                                                  const std::uint32_t* options) noexcept;

    // Engine version, four bytes shown most significant first as "%i.%i.%i.%i".
    std::uint32_t GetCoreVersion() const;
    // Number of records in the virus bases.
    std::uint32_t GetRecordCount() const;
    // Base lines the engine could not read (unsupported, malformed); 0 when the engine
    // does not tell.
    std::uint32_t GetSkippedLines() const;
    // Number of scanners made here that still exist.
    std::size_t GetLiveScannerCount() const;

private:
    std::shared_ptr<CAvCoreImpl> impl_;
};

} // namespace AvCore
