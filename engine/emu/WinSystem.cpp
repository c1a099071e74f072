#include "emu/WinSystem.h"

#include <algorithm>
#include <cstring>

namespace Quorin::Emu {

namespace {

// What a stub does.
enum Kind {
    NotCarried,
    LoadLibraryA,
    LoadLibraryW,
    LoadLibraryExA,
    LoadLibraryExW,
    GetProcAddress,
    GetModuleHandleA,
    GetModuleHandleW,
    VirtualAlloc,
    VirtualProtect,
    VirtualFree,
    ExitProcess,
    GetLastError,
    SetLastError,
    IsDebuggerPresent,
    GetTickCount,
    GetCurrentProcess,
    FlushInstructionCache,
    EntryReturned,
    StartReturned,
    HandlerReturned,
};

struct Carried {
    const char* name;
    Kind kind;
};

// kernel32's functions that stubs call, sorted by name as an export table is.
constexpr Carried Kernel32Functions[] = {
    {"ExitProcess", ExitProcess},
    {"FlushInstructionCache", FlushInstructionCache},
    {"GetCurrentProcess", GetCurrentProcess},
    {"GetLastError", GetLastError},
    {"GetModuleHandleA", GetModuleHandleA},
    {"GetModuleHandleW", GetModuleHandleW},
    {"GetProcAddress", GetProcAddress},
    {"GetTickCount", GetTickCount},
    {"IsDebuggerPresent", IsDebuggerPresent},
    {"LoadLibraryA", LoadLibraryA},
    {"LoadLibraryExA", LoadLibraryExA},
    {"LoadLibraryExW", LoadLibraryExW},
    {"LoadLibraryW", LoadLibraryW},
    {"SetLastError", SetLastError},
    {"VirtualAlloc", VirtualAlloc},
    {"VirtualFree", VirtualFree},
    {"VirtualProtect", VirtualProtect},
};

constexpr std::uint32_t ModuleImageSize = 0x4000;
constexpr std::size_t MaxModules = 64;
constexpr std::size_t MaxDispatchDepth = 8;
constexpr std::uint32_t LoaderData = 0x7FFD0000;
constexpr std::uint32_t MaxAllocation = 64u << 20;

// CONTEXT of an x86 thread: the offsets that dispatch reads and writes.
namespace Context {
constexpr std::uint32_t Size = 0x2CC, Flags = 0, Dr0 = 4, SegGs = 0x8C, SegFs = 0x90, SegEs = 0x94,
                        SegDs = 0x98, Edi = 0x9C, Esi = 0xA0, Ebx = 0xA4, Edx = 0xA8, Ecx = 0xAC,
                        Eax = 0xB0, Ebp = 0xB4, Eip = 0xB8, SegCs = 0xBC, EFlags = 0xC0, Esp = 0xC4,
                        SegSs = 0xC8;
} // namespace Context

std::uint8_t AccessOf(std::uint32_t protect) {
    switch (protect & 0xFF) {
    case 0x02:
        return AccessRead;
    case 0x04:
    case 0x08:
        return AccessRead | AccessWrite;
    case 0x10:
        return AccessExecute;
    case 0x20:
        return AccessRead | AccessExecute;
    case 0x40:
    case 0x80:
        return AccessAll;
    default:
        return 0;
    }
}

// The page protection constant of the rights a page has.
std::uint32_t ProtectOf(std::uint8_t access) {
    const bool read = access & AccessRead, write = access & AccessWrite,
               run = access & AccessExecute;
    if (run) {
        return write ? 0x40 : read ? 0x20 : 0x10;
    }
    return write ? 0x04 : read ? 0x02 : 0x01;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A module name as the loader compares it: the file name only, lower case, ".dll" added
// when it has no extension.
std::string ModuleName(const std::string& path) {
    std::size_t slash = path.find_last_of("\\/");
    std::string name = Lower(slash == std::string::npos ? path : path.substr(slash + 1));
    if (name.find('.') == std::string::npos) {
        name += ".dll";
    }
    return name;
}

} // namespace

WinSystem::WinSystem(GuestMemory& memory, X86Cpu& cpu) : memory_(memory), cpu_(cpu) {
    functions_.push_back({0, "?", NotCarried}); // stub 0: any function past the stub area
}

std::uint32_t WinSystem::AddStub(std::uint32_t module, const std::string& name, int kind) {
    for (std::size_t i = 0; i < functions_.size(); ++i) {
        if (functions_[i].module == module && functions_[i].name == name &&
            functions_[i].kind == kind) {
            return Layout::SystemBase + static_cast<std::uint32_t>(i) * Layout::StubSize;
        }
    }
    if (functions_.size() >= Layout::SystemSize / Layout::StubSize) {
        return Layout::SystemBase;
    }
    functions_.push_back({module, name, kind});
    return Layout::SystemBase +
           static_cast<std::uint32_t>(functions_.size() - 1) * Layout::StubSize;
}

bool WinSystem::MapModule(const std::string& name, std::uint32_t base,
                          const std::vector<std::string>& exports) {
    if (!memory_.Map(base, ModuleImageSize, AccessRead)) {
        return false;
    }
    std::vector<std::uint8_t> image(ModuleImageSize, 0);
    auto put16 = [&](std::uint32_t at, std::uint16_t v) { std::memcpy(&image[at], &v, 2); };
    auto put32 = [&](std::uint32_t at, std::uint32_t v) { std::memcpy(&image[at], &v, 4); };
    image[0] = 'M';
    image[1] = 'Z';
    put32(0x3C, 0x80);
    std::memcpy(&image[0x80], "PE\0\0", 4);
    put16(0x84, 0x014C); // i386
    put16(0x94, 0xE0);   // optional header size
    put16(0x96, 0x2102); // executable, 32-bit, DLL
    const std::uint32_t optional = 0x98;
    put16(optional, 0x10B);
    put32(optional + 28, base);
    put32(optional + 32, 0x1000);
    put32(optional + 36, 0x200);
    put16(optional + 40, 6);
    put32(optional + 56, ModuleImageSize);
    put32(optional + 60, 0x400);
    put32(optional + 92, 16);
    // The export directory and its tables.
    const std::uint32_t directory = 0x400, functions = 0x440;
    const std::uint32_t count = static_cast<std::uint32_t>(exports.size());
    const std::uint32_t names = functions + 4 * count, ordinals = names + 4 * count;
    std::uint32_t strings = ordinals + 2 * count;
    put32(optional + 96, directory);
    put32(optional + 100, 0x40 + 10 * count + 64);
    put32(directory + 12, strings);
    std::memcpy(&image[strings], name.c_str(), name.size() + 1);
    strings += static_cast<std::uint32_t>(name.size()) + 1;
    put32(directory + 16, 1);
    put32(directory + 20, count);
    put32(directory + 24, count);
    put32(directory + 28, functions);
    put32(directory + 32, names);
    put32(directory + 36, ordinals);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t stub = ProcAddress(base, exports[i], 0);
        put32(functions + 4 * i, stub - base);
        put32(names + 4 * i, strings);
        put16(ordinals + 2 * i, static_cast<std::uint16_t>(i));
        if (strings + exports[i].size() + 1 > ModuleImageSize) {
            return false;
        }
        std::memcpy(&image[strings], exports[i].c_str(), exports[i].size() + 1);
        strings += static_cast<std::uint32_t>(exports[i].size()) + 1;
    }
    return memory_.Poke(base, image.data(), ModuleImageSize);
}

bool WinSystem::Start() {
    if (!memory_.Map(Layout::StackBottom, Layout::StackTop - Layout::StackBottom,
                     AccessRead | AccessWrite) ||
        !memory_.Map(Layout::Teb, 0x1000, AccessRead | AccessWrite) ||
        !memory_.Map(Layout::Peb, 0x1000, AccessRead | AccessWrite) ||
        !memory_.Map(LoaderData, 0x1000, AccessRead | AccessWrite) ||
        !memory_.Map(Layout::SharedUserData, 0x1000, AccessRead) ||
        !memory_.Map(Layout::SystemBase, Layout::SystemSize, AccessRead | AccessExecute)) {
        return false;
    }
    std::vector<std::uint8_t> returns(Layout::SystemSize, 0xC3);
    memory_.Poke(Layout::SystemBase, returns.data(), Layout::SystemSize);

    modules_.push_back({"ntdll.dll", Layout::NtdllBase});
    modules_.push_back({"kernel32.dll", Layout::Kernel32Base});
    std::vector<std::string> kernel32;
    for (const Carried& function : Kernel32Functions) {
        kernel32.push_back(function.name);
    }
    if (!MapModule("ntdll.dll", Layout::NtdllBase, {}) ||
        !MapModule("kernel32.dll", Layout::Kernel32Base, kernel32)) {
        return false;
    }
    entryReturn_ = AddStub(0, "entry return", EntryReturned);
    startReturn_ = AddStub(0, "start return", StartReturned);
    handlerReturn_ = AddStub(0, "handler return", HandlerReturned);

    return true;
}

bool WinSystem::Begin(const StartPlan& plan) {
    plan_ = plan;
    imageBase_ = plan.imageBase;
    imageSize_ = plan.imageSize;
    entryPoint_ = plan.entryPoint;
    const std::uint32_t imageBase = plan.imageBase;
    // Thread environment block.
    memory_.Poke32(Layout::Teb + 0x00, 0xFFFFFFFFu); // no exception handler yet
    memory_.Poke32(Layout::Teb + 0x04, Layout::StackTop);
    memory_.Poke32(Layout::Teb + 0x08, Layout::StackBottom);
    memory_.Poke32(Layout::Teb + 0x18, Layout::Teb);
    memory_.Poke32(Layout::Teb + 0x20, 0x0F40);
    memory_.Poke32(Layout::Teb + 0x24, 0x0F44);
    memory_.Poke32(Layout::Teb + 0x30, Layout::Peb);
    // Process environment block: not being debugged, no debugging heap flags, Windows 7.
    memory_.Poke32(Layout::Peb + 0x08, imageBase);
    memory_.Poke32(Layout::Peb + 0x0C, LoaderData);
    memory_.Poke32(Layout::Peb + 0xA4, 6);
    memory_.Poke32(Layout::Peb + 0xA8, 1);
    memory_.Poke32(Layout::Peb + 0xAC, 7601);
    memory_.Poke32(Layout::Peb + 0xB0, 2);
    // Shared user data: the version and a tick count.
    memory_.Poke32(Layout::SharedUserData + 0x26C, 6);
    memory_.Poke32(Layout::SharedUserData + 0x270, 1);
    memory_.Poke32(Layout::SharedUserData + 0x320, 0x00100000);
    if (!LinkModules()) {
        return false;
    }

    cpu_.systemBase = Layout::SystemBase;
    cpu_.systemEnd = Layout::SystemBase + Layout::SystemSize;
    return StartNext();
}

bool WinSystem::StartNext() {
    X86State& s = cpu_.state;
    s.reg[ESP] = Layout::StackTop - 0x100;
    s.eflags = 0x246;
    s.fsBase = Layout::Teb;
    memory_.Poke32(Layout::Teb + 0x00, 0xFFFFFFFFu);
    // A DLL's entry point and every TLS callback: (image, DLL_PROCESS_ATTACH, 0).
    auto attach = [&](std::uint32_t address) {
        const std::uint32_t frame[4] = {startReturn_, imageBase_, 1, 0};
        memory_.Poke(s.reg[ESP], frame, sizeof frame);
        s.reg[EAX] = 0;
        s.reg[ECX] = 0;
        s.reg[EDX] = 0;
        s.reg[EBX] = Layout::Peb;
        s.reg[ESI] = 0;
        s.reg[EDI] = 0;
        s.reg[EBP] = Layout::StackTop - 0x40;
        s.eip = address;
        return true;
    };
    // The list is read as it stands now: a callback may add the next one.
    std::uint32_t callback = 0;
    if (plan_.tlsCallbacks && tlsCallbacksCalled_ < MaxTlsCallbacks &&
        memory_.Peek(plan_.tlsCallbacks + 4 * tlsCallbacksCalled_, &callback, 4) && callback) {
        ++tlsCallbacksCalled_;
        return attach(callback);
    }
    plan_.tlsCallbacks = 0;
    if (entryCalled_) {
        return false;
    }
    entryCalled_ = true;
    if (plan_.isDll) {
        return plan_.entryPoint != imageBase_ && attach(plan_.entryPoint);
    }
    memory_.Poke32(s.reg[ESP], entryReturn_);
    s.reg[EAX] = plan_.entryPoint;
    s.reg[EBX] = Layout::Peb;
    s.reg[ECX] = 0;
    s.reg[EDX] = plan_.entryPoint;
    s.reg[ESI] = 0;
    s.reg[EDI] = 0;
    s.reg[EBP] = Layout::StackTop - 0x40;
    s.eip = plan_.entryPoint;
    return true;
}

// The loader's three module lists: load and memory order (the program, ntdll, kernel32,
// then what was loaded), and initialisation order (without the program).
bool WinSystem::LinkModules() {
    struct Entry {
        std::uint32_t base, size;
        std::string name;
    };
    std::vector<Entry> entries;
    entries.push_back({imageBase_, imageSize_, "program.exe"});
    for (const Module& module : modules_) {
        entries.push_back({module.base, ModuleImageSize, module.name});
    }
    constexpr std::uint32_t EntrySize = 0x50, NameRoom = 0x40;
    const std::uint32_t heads = LoaderData;
    const std::uint32_t first = LoaderData + 0x40;
    if (first + entries.size() * (EntrySize + NameRoom) > LoaderData + 0x1000) {
        return false;
    }
    std::vector<std::uint8_t> page(0x1000, 0);
    auto put32 = [&](std::uint32_t at, std::uint32_t v) {
        std::memcpy(&page[at - LoaderData], &v, 4);
    };
    put32(heads + 0, 0x30);
    put32(heads + 4, 1);
    auto entryAt = [&](std::size_t i) {
        return first + static_cast<std::uint32_t>(i) * (EntrySize + NameRoom);
    };
    // One circular list through the links at `offset` of each entry, in `order`.
    auto link = [&](std::uint32_t head, std::uint32_t offset,
                    const std::vector<std::size_t>& order) {
        std::uint32_t previous = head;
        for (std::size_t i : order) {
            std::uint32_t node = entryAt(i) + offset;
            put32(previous, node);
            put32(node + 4, previous);
            previous = node;
        }
        put32(previous, head);
        put32(head + 4, previous);
    };
    std::vector<std::size_t> all, initialised;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        all.push_back(i);
        if (i > 0) {
            initialised.push_back(i);
        }
    }
    link(heads + 0x0C, 0x00, all);
    link(heads + 0x14, 0x08, all);
    link(heads + 0x1C, 0x10, initialised);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint32_t at = entryAt(i);
        put32(at + 0x18, entries[i].base);
        put32(at + 0x20, entries[i].size);
        std::uint32_t text = at + EntrySize;
        std::size_t length = std::min<std::size_t>(entries[i].name.size(), NameRoom / 2 - 1);
        for (std::size_t c = 0; c < length; ++c) {
            page[text - LoaderData + 2 * c] = static_cast<std::uint8_t>(entries[i].name[c]);
        }
        std::uint32_t lengths = static_cast<std::uint32_t>(length * 2) |
                                (static_cast<std::uint32_t>(length * 2 + 2) << 16);
        put32(at + 0x24, lengths);
        put32(at + 0x28, text);
        put32(at + 0x2C, lengths);
        put32(at + 0x30, text);
    }
    return memory_.Poke(LoaderData, page.data(), 0x1000);
}

std::uint32_t WinSystem::ModuleHandle(const std::string& path, bool load) {
    std::string name = ModuleName(path);
    for (const Module& module : modules_) {
        if (module.name == name) {
            return module.base;
        }
    }
    if (!load || modules_.size() >= MaxModules) {
        return 0;
    }
    std::uint32_t base = nextModule_;
    if (!MapModule(name, base, {})) {
        return 0;
    }
    nextModule_ += Layout::ModuleSpacing;
    modules_.push_back({name, base});
    LinkModules();
    return base;
}

std::uint32_t WinSystem::ProcAddress(std::uint32_t module, const std::string& name,
                                     std::uint32_t ordinal) {
    if (module == Layout::Kernel32Base && ordinal == 0) {
        for (const Carried& function : Kernel32Functions) {
            if (name == function.name) {
                return AddStub(module, name, function.kind);
            }
        }
    }
    return AddStub(module, ordinal ? "#" + std::to_string(ordinal) : name, NotCarried);
}

bool WinSystem::ReadString(std::uint32_t address, bool wide, std::string& out) const {
    out.clear();
    for (std::uint32_t i = 0; i < 260; ++i) {
        std::uint16_t c = 0;
        if (!memory_.Read(address + i * (wide ? 2 : 1), &c, wide ? 2 : 1)) {
            return false;
        }
        if (c == 0) {
            return true;
        }
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return false;
}

bool WinSystem::Argument(int index, std::uint32_t& value) const {
    return memory_.Read32(cpu_.state.reg[ESP] + 4 + 4 * static_cast<std::uint32_t>(index), value);
}

bool WinSystem::Return(std::uint32_t value, std::uint32_t argumentCount) {
    std::uint32_t returnAddress;
    if (!memory_.Read32(cpu_.state.reg[ESP], returnAddress)) {
        return false;
    }
    cpu_.state.reg[ESP] += 4 + 4 * argumentCount;
    cpu_.state.reg[EAX] = value;
    cpu_.state.eip = returnAddress;
    return true;
}

SystemOutcome WinSystem::Call() {
    std::uint32_t index = (cpu_.state.eip - Layout::SystemBase) / Layout::StubSize;
    if (index >= functions_.size() || (cpu_.state.eip - Layout::SystemBase) % Layout::StubSize) {
        lastUnknown_ = "?";
        return SystemOutcome::Unknown;
    }
    const Function function = functions_[index];
    std::uint32_t a[4] = {};
    for (int i = 0; i < 4; ++i) {
        Argument(i, a[i]); // unread arguments stay 0; Return checks the stack itself
    }
    auto done = [this](std::uint32_t value, std::uint32_t count) {
        return Return(value, count) ? SystemOutcome::Continue : SystemOutcome::Failed;
    };
    std::string text;
    switch (function.kind) {
    case LoadLibraryA:
    case LoadLibraryW:
    case LoadLibraryExA:
    case LoadLibraryExW: {
        bool wide = function.kind == LoadLibraryW || function.kind == LoadLibraryExW;
        std::uint32_t count =
            function.kind == LoadLibraryA || function.kind == LoadLibraryW ? 1 : 3;
        std::uint32_t handle = ReadString(a[0], wide, text) ? ModuleHandle(text, true) : 0;
        return done(handle, count);
    }
    case GetModuleHandleA:
    case GetModuleHandleW:
        if (a[0] == 0) {
            return done(imageBase_, 1);
        }
        return done(ReadString(a[0], function.kind == GetModuleHandleW, text)
                        ? ModuleHandle(text, false)
                        : 0,
                    1);
    case GetProcAddress: {
        bool known = a[0] == imageBase_;
        for (const Module& module : modules_) {
            known = known || module.base == a[0];
        }
        if (!known) {
            return done(0, 2);
        }
        if (a[1] < 0x10000) {
            return done(ProcAddress(a[0], "", a[1]), 2);
        }
        return done(ReadString(a[1], false, text) ? ProcAddress(a[0], text, 0) : 0, 2);
    }
    case VirtualAlloc: {
        std::uint64_t size = (std::uint64_t{a[1]} + 0xFFF) & ~std::uint64_t{0xFFF};
        std::uint8_t access = AccessOf(a[3]);
        if (size == 0 || size > MaxAllocation || !(a[2] & 0x3000)) {
            return done(0, 4);
        }
        std::uint32_t address = a[0] & ~0xFFFu;
        auto size32 = static_cast<std::uint32_t>(size);
        if (address != 0 && memory_.IsMapped(address, size32)) {
            memory_.Protect(address, size32, access); // committing what was reserved
            return done(address, 4);
        }
        if (address == 0) {
            for (std::uint32_t at = Layout::AllocationStart; at < Layout::Kernel32Base - size32;
                 at += 0x10000) {
                if (memory_.IsFree(at, size32)) {
                    address = at;
                    break;
                }
            }
        } else {
            address &= ~0xFFFFu;
            size32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                ((std::uint64_t{a[0]} + a[1] - address) + 0xFFF) & ~std::uint64_t{0xFFF},
                MaxAllocation));
        }
        if (address == 0 || !memory_.IsFree(address, size32) ||
            !memory_.Map(address, size32, access)) {
            return done(0, 4);
        }
        allocations_.push_back({address, size32});
        return done(address, 4);
    }
    case VirtualProtect: {
        std::uint32_t first = a[0] & ~0xFFFu;
        std::uint64_t end = (std::uint64_t{a[0]} + a[1] + 0xFFF) & ~std::uint64_t{0xFFF};
        if (a[1] == 0 || end > 0xFFFFFFFFull ||
            !memory_.IsMapped(first, static_cast<std::uint32_t>(end - first)) ||
            !memory_.IsMapped(a[3], 4)) {
            return done(0, 4);
        }
        const GuestMemory::Page* page = memory_.Find(first);
        std::uint32_t old = ProtectOf(page ? page->access : 0);
        memory_.Poke(a[3], &old, 4);
        memory_.Protect(first, static_cast<std::uint32_t>(end - first), AccessOf(a[2]));
        return done(1, 4);
    }
    case VirtualFree: {
        if (a[2] & 0x8000) { // release: the whole allocation
            for (auto it = allocations_.begin(); it != allocations_.end(); ++it) {
                if (it->address == a[0]) {
                    memory_.Unmap(it->address, it->size);
                    allocations_.erase(it);
                    return done(1, 3);
                }
            }
            return done(0, 3);
        }
        return done(1, 3);
    }
    case ExitProcess:
    case EntryReturned:
        return SystemOutcome::Exited;
    case StartReturned: // a TLS callback or DllMain returned: the next start, if any
        return StartNext() ? SystemOutcome::Continue : SystemOutcome::Exited;
    case GetLastError: {
        std::uint32_t value = 0;
        memory_.Read32(Layout::Teb + 0x34, value);
        return done(value, 0);
    }
    case SetLastError:
        memory_.Poke32(Layout::Teb + 0x34, a[0]);
        return done(0, 1);
    case IsDebuggerPresent:
        return done(0, 0);
    case GetTickCount:
        return done(0x00100000u + static_cast<std::uint32_t>(cpu_.TimeStampCounter() / 100000), 0);
    case GetCurrentProcess:
        return done(0xFFFFFFFFu, 0);
    case FlushInstructionCache:
        return done(1, 3);
    case HandlerReturned:
        return ResumeFromHandler() ? SystemOutcome::Continue : SystemOutcome::Exited;
    default:
        lastUnknown_ = function.name;
        return SystemOutcome::Unknown;
    }
}

// ---------------------------------------------------------------------------------------
// Structured exceptions

bool WinSystem::RaiseException(const FaultInfo& fault) {
    if (dispatching_.size() >= MaxDispatchDepth) {
        return false;
    }
    const X86State& s = cpu_.state;
    std::uint32_t context = (s.reg[ESP] - Context::Size - 0x100) & ~3u;
    std::uint32_t record = context - 0x50;
    std::vector<std::uint8_t> bytes(Context::Size, 0);
    auto put32 = [&](std::uint32_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
    put32(Context::Flags, 0x1003F);
    put32(Context::SegGs, 0);
    put32(Context::SegFs, 0x3B);
    put32(Context::SegEs, 0x23);
    put32(Context::SegDs, 0x23);
    put32(Context::Edi, s.reg[EDI]);
    put32(Context::Esi, s.reg[ESI]);
    put32(Context::Ebx, s.reg[EBX]);
    put32(Context::Edx, s.reg[EDX]);
    put32(Context::Ecx, s.reg[ECX]);
    put32(Context::Eax, s.reg[EAX]);
    put32(Context::Ebp, s.reg[EBP]);
    put32(Context::Eip, s.eip);
    put32(Context::SegCs, 0x1B);
    put32(Context::EFlags, s.eflags);
    put32(Context::Esp, s.reg[ESP]);
    put32(Context::SegSs, 0x23);
    std::uint32_t exception[20] = {};
    exception[0] = fault.code;
    exception[3] = s.eip;
    if (fault.code == Status::AccessViolation) {
        exception[4] = 2;
        exception[5] = fault.write ? 1 : 0;
        exception[6] = fault.address;
    }
    if (!memory_.Write(context, bytes.data(), Context::Size) ||
        !memory_.Write(record, exception, sizeof exception)) {
        return false; // no stack left for the records
    }
    std::uint32_t frame;
    if (!memory_.Read32(Layout::Teb, frame)) {
        return false;
    }
    dispatching_.push_back({record, context, frame, handlerReturn_});
    return Dispatch();
}

bool WinSystem::Dispatch() {
    Dispatching& d = dispatching_.back();
    std::uint32_t handler;
    // A frame outside the stack, or misaligned, ends the search, as on Windows.
    if (d.frame == 0xFFFFFFFFu || d.frame < Layout::StackBottom || d.frame + 8 > Layout::StackTop ||
        (d.frame & 3) || !memory_.Read32(d.frame + 4, handler)) {
        dispatching_.pop_back();
        return false;
    }
    std::uint32_t arguments[5] = {handlerReturn_, d.record, d.frame, d.context, 0};
    std::uint32_t sp = d.record - sizeof arguments;
    if (!memory_.Write(sp, arguments, sizeof arguments)) {
        dispatching_.pop_back();
        return false;
    }
    cpu_.state.reg[ESP] = sp;
    cpu_.state.eip = handler;
    cpu_.state.eflags &= ~(Flag::DF | Flag::TF);
    return true;
}

bool WinSystem::ResumeFromHandler() {
    if (dispatching_.empty()) {
        return false;
    }
    std::uint32_t disposition = cpu_.state.reg[EAX];
    Dispatching d = dispatching_.back();
    if (disposition == 0) { // continue execution with the context as the handler left it
        dispatching_.pop_back();
        return LoadContext(d.context);
    }
    if (disposition == 1) { // continue the search with the next frame
        std::uint32_t next;
        if (!memory_.Read32(d.frame, next)) {
            dispatching_.pop_back();
            return false;
        }
        dispatching_.back().frame = next;
        return Dispatch();
    }
    dispatching_.pop_back();
    return false;
}

bool WinSystem::LoadContext(std::uint32_t context) {
    std::uint8_t bytes[Context::Size];
    if (!memory_.Read(context, bytes, sizeof bytes)) {
        return false;
    }
    auto get32 = [&](std::uint32_t at) {
        std::uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    };
    X86State& s = cpu_.state;
    s.reg[EDI] = get32(Context::Edi);
    s.reg[ESI] = get32(Context::Esi);
    s.reg[EBX] = get32(Context::Ebx);
    s.reg[EDX] = get32(Context::Edx);
    s.reg[ECX] = get32(Context::Ecx);
    s.reg[EAX] = get32(Context::Eax);
    s.reg[EBP] = get32(Context::Ebp);
    s.reg[ESP] = get32(Context::Esp);
    s.eip = get32(Context::Eip);
    constexpr std::uint32_t Settable = Flag::Arithmetic | Flag::TF | Flag::DF | 0x40000 | Flag::ID;
    s.eflags = (get32(Context::EFlags) & Settable) | 0x202;
    return true;
}

} // namespace Quorin::Emu
