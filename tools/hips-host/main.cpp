// hips-host: a reference HIPS host for trying hrules.dll. It loads the plug-in,
// registers its callbacks, sends the events of a file (or of standard input) and
// reports every result, host query and threat notice; on request it also warns of
// events whose form can never match and counts the rule table rows reached. See
// README.md.
#include "Coverage.h"
#include "EventCheck.h"
#include "EventFile.h"
#include "HostSession.h"
#include "PluginBinding.h"
#include "Utf8.h"

#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

using namespace HipsHost;

namespace {

// A malformed event line sets ExitBadInput without stopping the run, and so does a wrong command
// line, which stops it. ExitFailed means the run could not be carried out.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitBadInput = 2;

constexpr std::wstring_view Usage =
    L"usage: hips-host [--check] [--coverage] [--debug] [--dll PATH] [--record-size N]\n"
    L"                 [--trust PATH]... [--white PATH]... [EVENTFILE]\n";

struct TArguments {
    std::wstring DllPath;
    std::wstring EventFile; // empty: standard input
    THostOptions Host;
    bool Check = false;    // warn about events whose form can never match a rule
    bool Coverage = false; // report the rule table rows the events reached
};

void Fail(const std::wstring& message) {
    WriteStd(STD_ERROR_HANDLE, ToUtf8(message + L"\n"));
}

// Names the library in the folder of this program, whatever the current directory is. If the
// module path has no backslash, or cannot be read, npos + 1 wraps to 0 and the bare file name is
// left.
std::wstring DefaultDllPath() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"hrules.dll";
}

// Nothing means the usage text is due. Later values of --dll and --record-size replace earlier
// ones, while --trust and --white add to their lists.
std::optional<TArguments> ParseArguments(int argc, wchar_t** argv) {
    TArguments arguments;
    arguments.DllPath = DefaultDllPath();
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view option = argv[i];
        // An option that needs a value but stands last matches none of its branches and, as it
        // begins with "--", ends in the final else: "hips-host --dll" is refused. The same else
        // refuses a second event file.
        const bool hasValue = i + 1 < argc;
        if (option == L"--check") {
            arguments.Check = true;
        } else if (option == L"--coverage") {
            arguments.Coverage = true;
        } else if (option == L"--debug") {
            arguments.Host.ShowDebugOutput = true;
        } else if (option == L"--dll" && hasValue) {
            arguments.DllPath = argv[++i];
        } else if (option == L"--trust" && hasValue) {
            arguments.Host.TrustedFiles.emplace_back(argv[++i]);
        } else if (option == L"--white" && hasValue) {
            arguments.Host.WhiteList.emplace_back(argv[++i]);
        } else if (option == L"--record-size" && hasValue) {
            wchar_t* end = nullptr;
            const unsigned long size = std::wcstoul(argv[++i], &end, 0);
            // The number must reach the end of the argument: "0x10" gives 16, "16k" is refused.
            if (end == nullptr || *end != L'\0') {
                return std::nullopt;
            }
            arguments.Host.RecordSize = static_cast<uint32_t>(size);
        } else if (!option.starts_with(L"--") && arguments.EventFile.empty()) {
            arguments.EventFile = argv[i];
        } else {
            return std::nullopt;
        }
    }
    return arguments;
}

// All bytes of a file, or of standard input for an empty path.
std::optional<std::string> ReadInput(const std::wstring& path) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!path.empty()) {
        input = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (input == INVALID_HANDLE_VALUE) {
            return std::nullopt;
        }
    }
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    // A failed read ends the input just as zero bytes do, because a pipe whose writer has closed
    // makes ReadFile fail instead of returning nothing.
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    // Only a handle opened here is closed; the standard input handle belongs to the process.
    if (!path.empty()) {
        CloseHandle(input);
    }
    return bytes;
}

// Reads the whole input before loading the plug-in, so an unreadable file ends the run before any
// plug-in code is started.
int Run(const TArguments& arguments) {
    const std::optional<std::string> input = ReadInput(arguments.EventFile);
    if (!input) {
        Fail(L"hips-host: cannot read " + arguments.EventFile);
        return ExitFailed;
    }
    std::wstring error;
    const auto plugin = CPlugin::Load(arguments.DllPath, error);
    if (!plugin) {
        Fail(L"hips-host: " + error);
        return ExitFailed;
    }
    // Declared after the plug-in and so destroyed before it: the session refers to the exports,
    // and its debug handler must be gone before the library is freed.
    CHostSession session(plugin->Exports(), arguments.Host);
    // Only the answer 1 counts as acceptance; no event is sent after any other.
    if (session.Init() != 1) {
        Fail(L"hips-host: the plug-in refused the host record");
        return ExitFailed;
    }
    int status = ExitOk;
    CCoverage coverage;
    size_t events = 0;
    size_t lineNumber = 0;
    // The lines are views into the input, which stays alive and unchanged through the loop.
    for (const std::string_view bytes : SplitLines(*input)) {
        ++lineNumber;
        const std::wstring where = L"hips-host: line " + std::to_wstring(lineNumber) + L": ";
        const std::optional<std::wstring> line = FromUtf8(bytes);
        // Each line is converted by itself, so invalid bytes cost that one line and the error can
        // name it.
        const TParsedLine parsed = line ? ParseEventLine(*line) : TParsedLine{{}, L"not UTF-8"};
        if (!parsed.Error.empty()) {
            Fail(where + parsed.Error);
            status = ExitBadInput;
            continue;
        }
        if (!parsed.Event) {
            continue;
        }
        // Warnings go to standard error and change neither the event nor the exit status.
        if (arguments.Check) {
            for (const std::wstring& warning : FormWarnings(*parsed.Event)) {
                Fail(where + L"warning: " + warning);
            }
        }
        coverage.Record(*parsed.Event, session.Run(*parsed.Event, ++events, lineNumber));
    }
    // Written after the last event, since the counts are complete only then. Malformed lines do
    // not suppress it.
    if (arguments.Coverage) {
        std::wstring report;
        for (const std::wstring& line : coverage.Report()) {
            report += line + L"\n";
        }
        WriteStd(STD_OUTPUT_HANDLE, ToUtf8(report));
    }
    return status;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Keeps any exception from leaving the program unhandled: it ends with a message and
    // ExitFailed.
    try {
        const std::optional<TArguments> arguments = ParseArguments(argc, argv);
        if (!arguments) {
            Fail(std::wstring(Usage));
            return ExitBadInput;
        }
        return Run(*arguments);
    } catch (...) {
        Fail(L"hips-host: out of memory");
        return ExitFailed;
    }
}
