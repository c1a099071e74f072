// What a program that is just starting sees of Windows, built inside the guest's address
// space: the thread and process environment blocks with the loader's module lists, the
// images of kernel32.dll and ntdll.dll (headers and export tables whose functions lead
// into the system-function area), the few functions that unpacking stubs call, and the
// dispatch of structured exceptions along the fs:[0] chain. A function the system does
// not carry ends the emulation when it is called.
#pragma once

#include "emu/GuestMemory.h"
#include "emu/X86Cpu.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorin::Emu {

// Fixed places of the guest's address space.
namespace Layout {
constexpr std::uint32_t StackBottom = 0x00030000, StackTop = 0x00130000;
constexpr std::uint32_t AllocationStart = 0x00140000;
constexpr std::uint32_t Kernel32Base = 0x7C800000, NtdllBase = 0x7C900000;
constexpr std::uint32_t OtherModulesBase = 0x7D000000, ModuleSpacing = 0x00010000;
constexpr std::uint32_t SystemBase = 0x7FF00000, SystemSize = 0x00010000, StubSize = 16;
constexpr std::uint32_t Teb = 0x7FFDE000, Peb = 0x7FFDF000, SharedUserData = 0x7FFE0000;
} // namespace Layout

enum class SystemOutcome {
    Continue, // the call returned into the guest
    Exited,   // ExitProcess, or the entry point returned
    Unknown,  // a function the system does not carry
    Failed,   // the guest's stack or arguments could not be reached
};

constexpr std::uint32_t MaxTlsCallbacks = 8;

// How a mapped image starts: first its TLS callbacks, each called as
// callback(image, DLL_PROCESS_ATTACH, 0) as the Windows loader does, then a program's
// entry point as a new process's first thread, or a DLL's as DllMain(image,
// DLL_PROCESS_ATTACH, 0).
struct StartPlan {
    std::uint32_t imageBase = 0, imageSize = 0, entryPoint = 0;
    bool isDll = false;
    std::uint32_t tlsCallbacks = 0; // guest address of the callback list; 0: none
};

class WinSystem {
public:
    WinSystem(GuestMemory& memory, X86Cpu& cpu);

    // Builds the environment blocks, the system modules and the stack. False when the
    // memory limit does not leave room for them.
    bool Start();
    // The image is mapped: the environment blocks name it, and the cpu stands at its first
    // TLS callback, or its entry point.
    bool Begin(const StartPlan& plan);

    // The address an import resolves to: a system function, or a function the system does
    // not carry (which ends the emulation when called). Loads the module as needed.
    std::uint32_t ModuleHandle(const std::string& name, bool load);
    std::uint32_t ProcAddress(std::uint32_t module, const std::string& name, std::uint32_t ordinal);

    // The cpu stopped in the system-function area.
    SystemOutcome Call();
    // The cpu faulted: the exception goes to the handlers of the fs:[0] chain. False when
    // no handler takes it (the program would end).
    bool RaiseException(const FaultInfo& fault);

    // Memory the guest allocated with VirtualAlloc, in allocation order.
    struct Allocation {
        std::uint32_t address;
        std::uint32_t size;
    };
    const std::vector<Allocation>& Allocations() const { return allocations_; }
    const std::string& LastUnknown() const { return lastUnknown_; }

private:
    struct Module {
        std::string name; // lower case, with its extension
        std::uint32_t base;
    };
    struct Function {
        std::uint32_t module;
        std::string name;
        int kind; // what the stub does (see WinSystem.cpp)
    };

    bool MapModule(const std::string& name, std::uint32_t base,
                   const std::vector<std::string>& exports);
    std::uint32_t AddStub(std::uint32_t module, const std::string& name, int kind);
    bool ReadString(std::uint32_t address, bool wide, std::string& out) const;
    bool Return(std::uint32_t value, std::uint32_t argumentCount);
    bool Argument(int index, std::uint32_t& value) const;
    bool Dispatch();
    bool ResumeFromHandler();
    bool LoadContext(std::uint32_t context);
    bool LinkModules();
    // Sets the cpu at the next start of the plan: false when none is left.
    bool StartNext();

    GuestMemory& memory_;
    X86Cpu& cpu_;
    std::vector<Module> modules_;
    std::vector<Function> functions_;
    std::vector<Allocation> allocations_;
    std::uint32_t imageBase_ = 0, imageSize_ = 0, entryPoint_ = 0;
    StartPlan plan_;
    std::uint32_t tlsCallbacksCalled_ = 0;
    bool entryCalled_ = false;
    std::uint32_t nextModule_ = Layout::OtherModulesBase;
    std::string lastUnknown_;

    // An exception being dispatched: the records on the guest's stack and where in the
    // handler chain it is.
    struct Dispatching {
        std::uint32_t record = 0, context = 0, frame = 0;
        std::uint32_t returnStub = 0;
    };
    std::vector<Dispatching> dispatching_;
    std::uint32_t handlerReturn_ = 0, entryReturn_ = 0, startReturn_ = 0;
};

} // namespace Quorin::Emu
