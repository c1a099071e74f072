#include "TestEngine.h"

#include <TestSupport.h>

#include <windows.h>

#include <sstream>
#include <stdexcept>

namespace TestEngine {
namespace {

std::string Field(const std::optional<std::string>& value) {
    return value ? *value : std::string("<null>");
}

std::string NotifyFields(std::uint32_t verdict, const std::optional<std::string>& object,
                         const std::optional<std::string>& threatName) {
    return std::to_string(verdict) + "|" + Field(object) + "|" + Field(threatName);
}

} // namespace

std::wstring EnginePath(const std::wstring& variant) {
    return TestSupport::ModuleDir() + L"testengine\\" + variant + L"\\Quorin.DLL";
}

void Install(const std::wstring& basesFolder, const std::string& script,
             const std::wstring& variant) {
    if (!CreateDirectoryW(basesFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        throw std::runtime_error("cannot create " + TestSupport::Narrow(basesFolder));
    }
    const std::wstring target = basesFolder + L"\\Quorin.DLL";
    if (!CopyFileW(EnginePath(variant).c_str(), target.c_str(), FALSE)) {
        throw std::runtime_error("cannot copy the test engine " +
                                 TestSupport::Narrow(EnginePath(variant)));
    }
    const std::wstring scriptPath = basesFolder + L"\\testengine.ini";
    if (script.empty()) {
        DeleteFileW(scriptPath.c_str());
    } else {
        TestSupport::WriteBytes(scriptPath, script);
    }
}

std::vector<std::string> ReadCallLog(const std::wstring& basesFolder) {
    const std::wstring path = basesFolder + L"\\calls.log";
    std::vector<std::string> lines;
    if (!TestSupport::Exists(path)) {
        return lines;
    }
    std::istringstream in(TestSupport::ReadBytes(path));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> CallsStartingWith(const std::wstring& basesFolder,
                                           const std::string& prefix) {
    std::vector<std::string> matching;
    for (const std::string& line : ReadCallLog(basesFolder)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            matching.push_back(line);
        }
    }
    return matching;
}

bool IsLoaded(const std::wstring& basesFolder) {
    return GetModuleHandleW((basesFolder + L"\\Quorin.DLL").c_str()) != nullptr;
}

File& File::Line(const std::string& line) {
    lines_ += line;
    lines_ += '\n';
    return *this;
}

File& File::Verdict(std::int32_t verdict) {
    return Line("verdict " + std::to_string(verdict));
}
File& File::Name(const std::string& name) {
    return Line("name " + name);
}
File& File::Curable(std::int32_t curable) {
    return Line("curable " + std::to_string(curable));
}
File& File::CureDone(std::int32_t actionDone) {
    return Line("cure-done " + std::to_string(actionDone));
}
File& File::CureResult(std::int32_t result) {
    return Line("cure-result " + std::to_string(result));
}
File& File::CureWrite(const std::string& content) {
    return Line("cure-write " + content);
}
File& File::HonourStop(bool honour) {
    return Line(honour ? "honour-stop 1" : "honour-stop 0");
}
File& File::DelayMs(unsigned milliseconds) {
    return Line("delay-ms " + std::to_string(milliseconds));
}
File& File::StepsOn(const std::string& mode) {
    return Line("steps-on " + mode);
}
File& File::LogParams() {
    return Line("log-params");
}

File& File::Notify(std::uint32_t verdict, std::optional<std::string> object,
                   std::optional<std::string> threatName, std::optional<std::int32_t> instance) {
    std::string line = "notify " + NotifyFields(verdict, object, threatName);
    if (instance) {
        line += "|" + std::to_string(*instance);
    }
    return Line(line);
}

File& File::NotifyFromThread(std::uint32_t verdict, std::optional<std::string> object,
                             std::optional<std::string> threatName) {
    return Line("notify-thread " + NotifyFields(verdict, object, threatName));
}

File& File::WaitFile(const std::wstring& path) {
    return Line("wait-file " + TestSupport::Narrow(path));
}
File& File::WaitEvent(const std::wstring& name) {
    return Line("wait-event " + TestSupport::Narrow(name));
}
File& File::Touch(const std::wstring& path) {
    return Line("touch " + TestSupport::Narrow(path));
}
File& File::SetEvent(const std::wstring& name) {
    return Line("set-event " + TestSupport::Narrow(name));
}

File& File::Payload(const std::string& bytes) {
    payload_ = bytes;
    return *this;
}

std::string File::Text() const {
    return "#testengine\n" + lines_ + "#end\n" + payload_;
}

} // namespace TestEngine
