// Helpers for tests: files and folders on the test drives, bounded waits,
// captured log output.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

// Folder of the running test program, with a trailing backslash.
std::wstring ModuleDir();

// A fresh, uniquely named folder below `parent` (for example L"D:\\"), removed with
// everything in it when the object goes away.
class TempDir {
public:
    explicit TempDir(const std::wstring& parent = L"D:\\", const std::wstring& hint = L"t");
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::wstring& path() const { return path_; }
    // path() + "\" + name
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

// Removes a file or a folder tree, clearing read-only attributes on the way.
// These helpers take full paths in their "\\?\" form, so names ending in a dot or a
// blank and paths beyond MAX_PATH are made and read exactly as given.
void RemoveTree(const std::wstring& path);

void WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
bool Exists(const std::wstring& path);
// Names (not paths) in a folder, sorted, without "." and "..".
std::vector<std::wstring> ListFolder(const std::wstring& folder);

// Polls `condition` until it holds or `timeout` passes; returns its last answer.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Captures what is written to std::wcout while it lives.
class CaptureWcout {
public:
    CaptureWcout() : old_(std::wcout.rdbuf(stream_.rdbuf())) {}
    CaptureWcout(const CaptureWcout&) = delete;
    CaptureWcout& operator=(const CaptureWcout&) = delete;
    ~CaptureWcout() { std::wcout.rdbuf(old_); }
    std::wstring text() const { return stream_.str(); }
    std::vector<std::wstring> lines() const;

private:
    std::wostringstream stream_;
    std::wstreambuf* old_;
};

// UTF-16 text as UTF-8, and back.
std::string Narrow(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);
// Lower case as a case-insensitive file name compares it (paths as keys of a map).
std::wstring Lower(std::wstring text);

} // namespace TestSupport
