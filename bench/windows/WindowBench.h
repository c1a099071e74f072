// Shared pieces of the window benchmarks: timing of two operations side by side, a
// bare host window for plain controls, and message pumping.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>

namespace WindowBench {

// Rounds of SideBySide: 5, or 1 in a smoke run (--smoke: tiny sizes, only to show that
// the program works).
inline int kRounds = 5;

// Common controls, as the program registers them.
void InitControls();

double Milliseconds(const std::function<void()>& work);

// The median of kRounds for each of two operations, run alternately. prepare runs
// before every measured run, outside the timing.
std::pair<double, double> SideBySide(const std::function<void()>& prepareFirst,
                                     const std::function<void()>& first,
                                     const std::function<void()>& prepareSecond,
                                     const std::function<void()>& second);

// Dispatches what is waiting in this thread's queue.
void Pump();

// A visible top-level window of the given client size holding one control of class
// className with style; the window goes with the object.
class BareHost {
public:
    BareHost(const wchar_t* className, DWORD style, int width, int height);
    BareHost(const BareHost&) = delete;
    BareHost& operator=(const BareHost&) = delete;
    ~BareHost();
    HWND Control() const noexcept { return control_; }

private:
    HWND frame_ = nullptr;
    HWND control_ = nullptr;
};

void Print(const char* figure, double value, const char* unit);
void Print(const std::string& figure, double value, const char* unit);

// Whether the command line asks for a smoke run; sets kRounds to 1 when it does.
bool SmokeRun(int argc, char** argv);

} // namespace WindowBench
