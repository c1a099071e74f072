/*
 * Finds event texts written in a form that the rules do not read, and words a warning for each
 * finding. FormWarnings chooses the checks by the kind of event, and the checks append to one
 * shared list in the order path, key, operation. They look at the spelling alone, without opening
 * the registry or the disk, and leave the event unchanged. An empty list means that no check
 * objected.
 */
#include "EventCheck.h"

#include <string_view>

namespace HipsHost {

namespace {

// Has no final backslash, unlike the user roots, so a key that is just this root is still
// recognised and gets the warning about its ending.
constexpr std::wstring_view MachineRoot = L"\\REGISTRY\\MACHINE";
constexpr std::wstring_view UserRoot = L"\\REGISTRY\\USER\\";
// Begins with UserRoot, so CheckKey has to test this longer form first; otherwise keys with a
// security identifier would be reported as badly named hives.
constexpr std::wstring_view UserSidStart = L"\\REGISTRY\\USER\\S-";
constexpr std::wstring_view NativeForms = L"\"\\REGISTRY\\MACHINE\\...\\\" or "
                                          L"\"\\REGISTRY\\USER\\S-...\\...\\\"";

// The usual spellings of the hive roots and what the rules need in their place.
struct TRootSpelling {
    std::wstring_view Root; // upper case, with its "\"
    std::wstring_view Native;
};

// Each root ends in a backslash and none is the start of another, so at most one entry fits a key
// and the order is free.
constexpr TRootSpelling RootSpellings[] = {
    {L"HKEY_LOCAL_MACHINE\\", L"\\REGISTRY\\MACHINE\\"},
    {L"HKLM\\", L"\\REGISTRY\\MACHINE\\"},
    {L"HKEY_CURRENT_USER\\", L"\\REGISTRY\\USER\\S-...\\"},
    {L"HKCU\\", L"\\REGISTRY\\USER\\S-...\\"},
    {L"HKEY_USERS\\", L"\\REGISTRY\\USER\\"},
    {L"HKU\\", L"\\REGISTRY\\USER\\"},
    {L"HKEY_CLASSES_ROOT\\", L"\\REGISTRY\\MACHINE\\SOFTWARE\\CLASSES\\"},
    {L"HKCR\\", L"\\REGISTRY\\MACHINE\\SOFTWARE\\CLASSES\\"},
};

// Keeps the length of the text, so CheckKey can match a root in the upper-case copy and cut the
// same number of characters from the original key.
std::wstring AsciiUpper(std::wstring_view text) {
    std::wstring upper(text);
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return upper;
}

bool IsLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

std::wstring Quoted(std::wstring_view text) {
    return L"\"" + std::wstring(text) + L"\"";
}

// A drive letter path "X:\..." or a share "\\server\share\...".
bool IsAbsolute(std::wstring_view path) {
    // "C:\" alone is enough. "C:tool.exe" fails because it depends on the current folder of the
    // drive, and "C:/tool.exe" because a forward slash is not accepted.
    if (path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && path[2] == L'\\') {
        return true;
    }
    // The prefixes "\\?\" and "\\.\" also begin with two backslashes, and without this test "?" or
    // "." would pass as a server name.
    if (!path.starts_with(L"\\\\") || path.starts_with(L"\\\\?\\") ||
        path.starts_with(L"\\\\.\\")) {
        return false;
    }
    // Looks for the backslash behind the server name. In "\\srv\data" it is at 5 and "d" follows,
    // so the path passes; "\\srv\" has nothing after it, and in "\\\data" the server name is
    // empty.
    const size_t shareStart = path.find(L'\\', 2);
    return shareStart != std::wstring_view::npos && shareStart > 2 &&
           shareStart + 1 < path.size() && path[shareStart + 1] != L'\\';
}

// Wrong case in the root does not end the check, so one key can get that warning and the one about
// its final backslash. The other findings return at once, since the ending matters little while
// the root or the key itself is missing.
void CheckKey(std::wstring_view key, std::vector<std::wstring>& warnings) {
    if (key.empty()) {
        warnings.push_back(L"the key is empty: the rules read only keys of the form " +
                           std::wstring(NativeForms));
        return;
    }
    const std::wstring upper = AsciiUpper(key);
    std::wstring_view root;
    if (upper.starts_with(MachineRoot)) {
        // Cut from the original key, so the exact comparison detects wrong case and the warning
        // quotes what the event holds: "\Registry\Machine" is recognised but differs from
        // MachineRoot.
        root = key.substr(0, MachineRoot.size());
        if (root != MachineRoot) {
            warnings.push_back(L"the hive name must be in upper case: the key begins " +
                               Quoted(root) + L", the rules read " + Quoted(MachineRoot));
        }
    } else if (upper.starts_with(UserSidStart)) {
        root = key.substr(0, UserSidStart.size());
        if (root != UserSidStart) {
            warnings.push_back(L"the hive name must be in upper case: the key begins " +
                               Quoted(root) + L", the rules read " + Quoted(UserSidStart));
        }
        // The search starts behind "\REGISTRY\USER\", at 15, so it finds the backslash that ends
        // the identifier. "\REGISTRY\USER\S-1-5-18" has none.
        if (key.find(L'\\', UserRoot.size()) == std::wstring_view::npos) {
            warnings.push_back(L"the key names a user hive and no key in it: the rules read "
                               L"the keys after \"\\REGISTRY\\USER\\S-...\\\"");
            return;
        }
    } else if (upper.starts_with(UserRoot)) {
        // For "\REGISTRY\USER\.DEFAULT\Software\" the next backslash is at 23, and 23 - 15 = 8
        // characters give ".DEFAULT". Without a further backslash the count becomes huge and
        // substr stops at the end of the key.
        const std::wstring_view hive =
            key.substr(UserRoot.size(), key.find(L'\\', UserRoot.size()) - UserRoot.size());
        warnings.push_back(L"the user hive " + Quoted(hive) +
                           L" is not named by a security identifier: the rules read only "
                           L"\"\\REGISTRY\\USER\\S-...\\\" keys");
        return;
    } else {
        std::wstring warning =
            L"the key " + Quoted(key) + L" is not in the native form " + std::wstring(NativeForms);
        for (const TRootSpelling& spelling : RootSpellings) {
            if (upper.starts_with(spelling.Root)) {
                warning += L"; write " + Quoted(spelling.Native) + L" in place of " +
                           Quoted(key.substr(0, spelling.Root.size()));
                // The "S-..." in the suggestion is a placeholder, so the user is told what to fill
                // in.
                if (spelling.Native.starts_with(UserSidStart)) {
                    warning += L", with the user's security identifier";
                }
                break;
            }
        }
        warnings.push_back(warning);
        return;
    }
    if (!key.ends_with(L'\\')) {
        warnings.push_back(L"the key does not end with \"\\\": the rules name whole keys with "
                           L"their final \"\\\"");
    }
}

void CheckOperation(int32_t operation, std::vector<std::wstring>& warnings) {
    if (operation < 2 || operation > 5) {
        warnings.push_back(L"operation " + std::to_wstring(operation) +
                           L" reaches no rule: 2 and 3 reach the autorun and black registry "
                           L"rules, 4 and 5 the black registry alone");
    }
}

void CheckProcessPath(const std::optional<std::wstring>& path,
                      std::vector<std::wstring>& warnings) {
    // A missing path and an empty one are treated alike, and the test must come first because the
    // next branch dereferences the path.
    if (!path || path->empty()) {
        warnings.push_back(L"the process path is empty: the plug-in examines no event without one");
    } else if (!IsAbsolute(*path)) {
        warnings.push_back(L"the process path " + Quoted(*path) +
                           L" is not absolute (a drive letter or \\\\server\\share, then "
                           L"\"\\\"): the rules expect the full path of the program's image");
    }
}

} // namespace

std::vector<std::wstring> FormWarnings(const TEvent& event) {
    std::vector<std::wstring> warnings;
    switch (event.Kind) {
    case TEventKind::Reg:
    case TEventKind::RegEx:
        CheckProcessPath(event.Text[0], warnings);
        // A missing key is passed on as an empty one and gets the warning for that.
        CheckKey(event.Text[1].value_or(std::wstring()), warnings);
        // Read as signed, so 0xFFFFFFFF is reported as operation -1.
        CheckOperation(static_cast<int32_t>(event.Number), warnings);
        break;
    case TEventKind::Proc:
    case TEventKind::ProcEx:
        CheckProcessPath(event.Text[0], warnings);
        // Two missing or empty paths are not compared, as CheckProcessPath has already reported
        // them. The comparison is exact, so paths that differ in case count as different.
        if (event.Text[0] && !event.Text[0]->empty() &&
            event.Text[0].value() == event.Text[1].value_or(std::wstring())) {
            warnings.push_back(L"the process path equals the related path: the plug-in "
                               L"examines no such event");
        }
        break;
    // Network events have no form to check and return an empty list.
    case TEventKind::NetConnect:
    case TEventKind::NetData:
        break;
    }
    return warnings;
}

} // namespace HipsHost
