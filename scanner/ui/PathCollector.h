// Several programs started at once with paths make one scan: Explorer starts a
// command-line verb once for each selected item. The first program to start becomes
// the collector; programs started while it gathers hand their paths to it and end.
//
//   CPathCollector collector;
//   if (!collector.Open(paths)) return 0;            // handed over to a collector
//   paths = collector.Gather(quiet, longest);        // own paths, then the others'
//
// Finding a collector and becoming one happen under one named mutex, so two programs
// never both become collectors at the same moment. A collector takes paths (a message
// to a message-only window of its thread) until `quiet` passed without any, or at the
// latest `longest` after it opened; a program that comes later scans on its own.
#pragma once

#include "Handles.h"

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

class CPathCollector {
public:
    // name tells collectors apart (tests give their own); programs of one session and
    // name find each other.
    explicit CPathCollector(std::wstring name = L"TavrixLiveScanner.Paths");
    CPathCollector(const CPathCollector&) = delete;
    CPathCollector& operator=(const CPathCollector&) = delete;
    ~CPathCollector();

    // Hands paths to a collector that is gathering (false: none took them) or, failing
    // that, becomes the collector: true. Call on the thread that will call Gather.
    bool Open(const std::vector<std::wstring>& paths);
    // Pumps this thread's messages until the gathering ends, then stops taking paths;
    // the own paths first, then each program's in the order they arrived.
    std::vector<std::wstring> Gather(std::chrono::milliseconds quiet,
                                     std::chrono::milliseconds longest);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept;
    bool HandOver(const std::vector<std::wstring>& paths) const;
    void Close();

    std::wstring name;
    Tavrix::unique_handle mutex;
    HWND window = nullptr;
    bool taking = false;
    std::vector<std::wstring> collected;
    ULONGLONG lastArrival = 0;
};

// The paths of a hand-over message: NUL-separated, the list ended by an empty one.
std::vector<wchar_t> EncodePaths(const std::vector<std::wstring>& paths);
// Reads them back from bytes that any program may have sent: nothing when they are not
// such a list.
std::vector<std::wstring> DecodePaths(const void* data, std::size_t bytes);
