#include "Script.h"

#include "Text.h"

#include <TestSupport.h>

#include <sstream>

namespace TestEngine {
namespace {

std::uint32_t ParseVersion(std::string_view text, std::uint32_t fallback) {
    if (text.find('.') == std::string_view::npos) {
        return static_cast<std::uint32_t>(ParseInteger(text, fallback));
    }
    std::uint32_t version = 0;
    int parts = 0;
    while (parts < 4) {
        const std::size_t dot = text.find('.');
        version = (version << 8) |
                  (static_cast<std::uint32_t>(ParseInteger(text.substr(0, dot), 0)) & 0xFF);
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    return version << (8 * (4 - parts));
}

} // namespace

Script ParseScript(const std::string& text) {
    Script script;
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string_view line = Trim(raw);
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (key == "base-init") {
            script.baseInit = static_cast<std::int32_t>(ParseInteger(value, script.baseInit));
        } else if (key == "scanner-init") {
            if (value == "auto") {
                script.scannerInit.reset();
            } else {
                script.scannerInit = static_cast<std::int32_t>(ParseInteger(value, 0));
            }
        } else if (key.substr(0, 13) == "scanner-init.") {
            const int position = static_cast<int>(ParseInteger(key.substr(13), 0));
            script.scannerInitAt[position] = static_cast<std::int32_t>(ParseInteger(value, 0));
        } else if (key == "version") {
            script.version = ParseVersion(value, script.version);
        } else if (key == "records") {
            script.records = static_cast<std::uint32_t>(ParseInteger(value, script.records));
        } else if (key == "instance-call-ms") {
            script.instanceCallMs = static_cast<unsigned>(ParseInteger(value, 0));
        } else if (key == "unopenable") {
            script.unopenable = static_cast<std::int32_t>(ParseInteger(value, 0));
        } else if (key == "log") {
            script.logPath = Widen(value);
        }
    }
    return script;
}

Script ReadScript(const std::wstring& path) {
    return TestSupport::Exists(path) ? ParseScript(TestSupport::ReadBytes(path)) : Script();
}

} // namespace TestEngine
