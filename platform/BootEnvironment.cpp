/*
 * Compares the computer and user names with two fixed names, asking the system unless replacement
 * queries have been stored in the two atomics.
 */
#include "BootEnvironment.h"

#include <atomic>
#include <cwchar>

namespace {

std::atomic<NameQuery> g_computerName{nullptr};
std::atomic<NameQuery> g_userName{nullptr};

} // namespace

bool IsBootEnvironment(NameQuery computerName, NameQuery userName) noexcept {
    wchar_t computer[64] = {};
    wchar_t user[64] = {};
    // The sizes include the terminator, so a name of 64 or more characters makes the system query
    // fail, which answers true.
    DWORD computerSize = 64;
    DWORD userSize = 64;
    if (!computerName(computer, &computerSize) || !userName(user, &userSize)) {
        return true;
    }
    // Both buffers were zero-filled and are one call's worth long; make sure of the end.
    computer[63] = L'\0';
    user[63] = L'\0';
    return std::wcscmp(computer, L"korbe") == 0 && std::wcscmp(user, L"root") == 0;
}

bool IsBootEnvironment() noexcept {
    NameQuery computer = g_computerName.load();
    NameQuery user = g_userName.load();
    return IsBootEnvironment(computer ? computer : &GetComputerNameW, user ? user : &GetUserNameW);
}

// These are two separate stores, so a concurrent test may pair a new query with an old one.
void SetBootEnvironmentQueries(NameQuery computerName, NameQuery userName) noexcept {
    g_computerName.store(computerName);
    g_userName.store(userName);
}
