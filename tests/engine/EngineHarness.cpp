#include "EngineHarness.h"

#include <map>
#include <stdexcept>

namespace EngineTest {

namespace {

template <typename T>
void Bind(HMODULE module, const char* name, T& entry) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        throw std::runtime_error(std::string("Quorin.DLL lacks ") + name);
    }
    entry = reinterpret_cast<T>(reinterpret_cast<void (*)()>(address));
}

Exports LoadEngine() {
    HMODULE module = LoadLibraryW((DefaultBasesFolder() + L"\\Quorin.DLL").c_str());
    if (module == nullptr) {
        throw std::runtime_error("cannot load Quorin.DLL");
    }
    Exports exports;
    Bind(module, "CoreInit", exports.init);
    Bind(module, "CoreFree", exports.free);
    Bind(module, "CoreOptions", exports.options);
    Bind(module, "CoreFScan", exports.fscan);
    Bind(module, "CoreMScan", exports.mscan);
    Bind(module, "CoreRScan", exports.rscan);
    Bind(module, "CoreStopScan", exports.stop);
    Bind(module, "CoreNextFile", exports.nextFile);
    return exports;
}

// Scanner instances by number, for the notification routine.
struct Registry {
    std::mutex lock;
    std::map<std::int32_t, ScannerInstance*> scanners;
};

Registry& Scanners() {
    static Registry registry;
    return registry;
}

} // namespace

const Exports& Engine() {
    static const Exports exports = LoadEngine();
    return exports;
}

std::wstring DefaultBasesFolder() {
    return TestSupport::ModuleDir() + L"Bases";
}

BaseInstance::BaseInstance(const std::wstring& folder) {
    CoreInitParams params{folder.c_str(), folder.c_str(), 0, nullptr, nullptr, 0, values_};
    number_ = Engine().init(&params);
    if (number_ < 1 || number_ > Quorin::MaxInstances) {
        throw std::runtime_error("base CoreInit failed");
    }
}

BaseInstance::~BaseInstance() {
    Engine().free(number_);
}

std::uint32_t BaseInstance::Query(std::int32_t query) const {
    std::uint32_t value = 0;
    if (Engine().options(number_, query, &value) != 1) {
        throw std::runtime_error("CoreOptions refused the query");
    }
    return value;
}

LoadedBases::LoadedBases(const std::vector<std::pair<std::wstring, std::string>>& files) {
    for (const auto& [name, text] : files) {
        folder_.Write(name, text);
    }
    base_ = std::make_unique<BaseInstance>(folder_.path());
}

ScannerInstance::ScannerInstance() {
    std::uint32_t scratch[2] = {};
    CoreInitParams params{L"", L"", 0, &OnObject, &Second, 0, scratch};
    options_.one = 1;
    std::lock_guard<std::mutex> guard(Scanners().lock);
    number_ = Engine().init(&params);
    if (number_ < 1 || number_ > Quorin::MaxInstances) {
        throw std::runtime_error("scanner CoreInit failed");
    }
    Scanners().scanners[number_] = this;
}

ScannerInstance::~ScannerInstance() {
    std::lock_guard<std::mutex> guard(Scanners().lock);
    Scanners().scanners.erase(number_);
    Engine().free(number_);
}

ScanOutcome ScannerInstance::Scan(const std::wstring& path, std::int32_t mode) {
    ScanOutcome outcome;
    CoreScanParams params{path.c_str(), mode, -1, &options_, name_, &outcome.result};
    outcome.verdict = Engine().fscan(number_, &params);
    outcome.name.assign(name_, strnlen(name_, sizeof(name_)));
    return outcome;
}

ScanOutcome ScannerInstance::ScanBefore(const std::wstring& path, const std::wstring& next) {
    if (Engine().nextFile(number_, next.c_str()) != 1) {
        throw std::runtime_error("CoreNextFile refused the instance");
    }
    return Scan(path);
}

std::uint32_t ScannerInstance::Query(std::int32_t query) const {
    std::uint32_t value = 0;
    if (Engine().options(number_, query, &value) != 1) {
        throw std::runtime_error("CoreOptions refused the query");
    }
    return value;
}

ScanOutcome ScannerInstance::ScanMemory(const std::string& bytes) {
    ScanOutcome outcome;
    outcome.verdict =
        Engine().mscan(number_, bytes.data(), static_cast<std::uint32_t>(bytes.size()), name_);
    outcome.name.assign(name_, strnlen(name_, sizeof(name_)));
    return outcome;
}

std::string DetectWith(const std::vector<std::pair<std::wstring, std::string>>& files,
                       const std::string& content) {
    LoadedBases bases(files);
    ScannerInstance scanner;
    ScanOutcome outcome = scanner.ScanMemory(content);
    return outcome.verdict == Quorin::VerdictThreat ? outcome.name : std::string();
}

std::vector<Notification> ScannerInstance::Notifications() const {
    std::lock_guard<std::mutex> guard(lock_);
    return notifications_;
}

void ScannerInstance::ClearNotifications() {
    std::lock_guard<std::mutex> guard(lock_);
    notifications_.clear();
}

std::int32_t WINAPI ScannerInstance::OnObject(std::int32_t instance, const wchar_t* object,
                                              std::uint32_t verdict, const char* threat) noexcept {
    try {
        ScannerInstance* scanner = nullptr;
        {
            std::lock_guard<std::mutex> guard(Scanners().lock);
            auto found = Scanners().scanners.find(instance);
            if (found == Scanners().scanners.end()) {
                return 0;
            }
            scanner = found->second;
        }
        Notification notification{instance, object ? object : L"", verdict, threat ? threat : "",
                                  GetCurrentThreadId()};
        {
            std::lock_guard<std::mutex> guard(scanner->lock_);
            scanner->notifications_.push_back(notification);
        }
        if (scanner->action_) {
            scanner->action_(notification);
        }
    } catch (...) {
    }
    return 0;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string Sample(const std::wstring& name) {
    return TestSupport::ReadBytes(TestSupport::ModuleDir() + L"engine-samples\\" + name);
}

} // namespace EngineTest
