// A 32-bit x86 interpreter for user-mode code: the integer instruction set with its
// flags, the string instructions, and the x87, MMX and SSE instructions that unpacking
// stubs use. Every memory access goes through the guest's own address space
// (GuestMemory); the interpreter never calls the host. It runs until something needs
// the machine around it: a fault (which the machine turns into a structured exception),
// a call into the system-function area, an instruction it does not carry, or, when
// asked, the first instruction the guest wrote itself.
#pragma once

#include "emu/GuestMemory.h"

#include <cstdint>
#include <memory>

namespace Quorin::Emu {

struct Block;
struct BlockCache;

enum Reg : std::uint8_t { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI };

namespace Flag {
constexpr std::uint32_t CF = 0x1, PF = 0x4, AF = 0x10, ZF = 0x40, SF = 0x80, TF = 0x100, IF = 0x200,
                        DF = 0x400, OF = 0x800, ID = 0x200000;
constexpr std::uint32_t Arithmetic = CF | PF | AF | ZF | SF | OF;
} // namespace Flag

// Windows exception codes the interpreter raises.
namespace Status {
constexpr std::uint32_t AccessViolation = 0xC0000005, Breakpoint = 0x80000003,
                        SingleStep = 0x80000004, IllegalInstruction = 0xC000001D,
                        DivideByZero = 0xC0000094, IntegerOverflow = 0xC0000095,
                        PrivilegedInstruction = 0xC0000096;
} // namespace Status

// The arithmetic operations in the order of their opcodes.
enum AluOp { Add, Or, Adc, Sbb, And, Sub, Xor, Cmp };

enum class Stop {
    Budget,      // the instructions given were executed
    Fault,       // `fault` says which; eip is the faulting instruction
    SystemCall,  // eip lies in the system-function area
    Unsupported, // eip is an instruction the interpreter does not carry
    WrittenCode, // eip is a byte the guest wrote (when watchWrittenCode)
};

struct FaultInfo {
    std::uint32_t code = 0;
    std::uint32_t address = 0; // the address an access violation touched
    bool write = false;
};

struct X86State {
    std::uint32_t reg[8] = {};
    std::uint32_t eip = 0;
    std::uint32_t eflags = 0x202;
    std::uint32_t fsBase = 0;
    // x87: eight registers as doubles, top of stack, control and status words, the
    // address of the last x87 instruction (what fnstenv reports).
    double st[8] = {};
    std::uint8_t fpuTop = 0;
    std::uint8_t fpuTags = 0; // bit i: physical register i holds a value
    std::uint16_t fpuControl = 0x037F;
    std::uint16_t fpuStatus = 0;
    std::uint32_t fpuLastEip = 0;
    std::uint64_t mmx[8] = {}; // kept apart from the x87 registers
    std::uint64_t xmm[8][2] = {};
};

class X86Cpu {
public:
    explicit X86Cpu(GuestMemory& memory);
    ~X86Cpu();
    X86Cpu(const X86Cpu&) = delete;
    X86Cpu& operator=(const X86Cpu&) = delete;

    X86State state;
    // eip in [systemBase, systemEnd) stops with Stop::SystemCall before it is fetched.
    std::uint32_t systemBase = 0, systemEnd = 0;
    bool watchWrittenCode = false;
    // Whether runs of common instructions are decoded once and kept (the fast path); off,
    // every instruction is decoded each time it runs.
    bool decodedBlocks = true;

    // Executes at most `budget` instructions (a repeated string instruction counts each
    // repetition); `executed` receives how many were.
    Stop Run(std::uint64_t budget, std::uint64_t& executed);
    const FaultInfo& Fault() const { return fault_; }
    std::uint64_t TimeStampCounter() const { return tsc_; }

    // Stack helpers for the machine around the interpreter.
    bool Push(std::uint32_t value);
    bool Pop(std::uint32_t& value);

private:
    friend struct FastOps;

    struct Operand {
        bool isReg = false;
        std::uint8_t reg = 0;
        std::uint32_t address = 0;
    };
    enum class Result { Ok, Fault, Unsupported };

    Result Step();
    // One instruction decoded as it runs: false when Run must return `stop`.
    bool StepOne(std::uint64_t budget, std::uint64_t& executed, Stop& stop);
    // The decoded block at `eip`, decoded now when the cache lacks it; its count is 0
    // when the instruction there must be run by StepOne.
    const Block& FindBlock(std::uint32_t eip);
    const Block& NewBlock(std::uint32_t eip);
    void DecodeBlock(std::uint32_t eip, Block& block);
    // At most `room` of the block's instructions: false when Run must return `stop`.
    bool RunBlock(const Block& block, std::uint64_t room, std::uint64_t& executed, Stop& stop);
    Result Execute0F(std::uint8_t op);
    Result ExecuteFpu(std::uint8_t op);

    // Instruction bytes.
    std::uint8_t Fetch8() {
        if (pos_ >= available_) {
            fetchFailed_ = true;
            return 0;
        }
        return code_[pos_++];
    }
    std::uint16_t Fetch16() {
        std::uint16_t low = Fetch8();
        return static_cast<std::uint16_t>(low | (Fetch8() << 8));
    }
    std::uint32_t Fetch32() {
        std::uint32_t value = Fetch16();
        return value | (std::uint32_t{Fetch16()} << 16);
    }
    std::uint32_t FetchImm(int size) {
        return size == 1 ? Fetch8() : size == 2 ? Fetch16() : Fetch32();
    }
    // Decodes a ModRM byte (and SIB, displacement): the operand, and its reg field.
    Operand DecodeModRm(std::uint8_t& regField);

    // Registers by operand size.
    std::uint32_t GetReg(std::uint8_t r, int size) const;
    void SetReg(std::uint8_t r, int size, std::uint32_t value);
    // Operands; false after an access violation (fault_ set).
    bool Get(const Operand& op, int size, std::uint32_t& value);
    bool Set(const Operand& op, int size, std::uint32_t value);
    bool ReadMem(std::uint32_t address, int size, std::uint32_t& value);
    bool WriteMem(std::uint32_t address, int size, std::uint32_t value);
    bool ReadBlock(std::uint32_t address, void* out, std::uint32_t size);
    bool WriteBlock(std::uint32_t address, const void* in, std::uint32_t size);
    void Jump(std::uint32_t target) {
        jumped_ = true;
        jumpTarget_ = target;
    }
    bool PushSized(std::uint32_t value, int size);
    bool PopSized(std::uint32_t& value, int size);
    Result Raise(std::uint32_t code) {
        fault_ = FaultInfo{code, 0, false};
        return Result::Fault;
    }

    // Arithmetic with flags: the result; `flags` receives the new flags.
    std::uint32_t Alu(int operation, std::uint32_t a, std::uint32_t b, int size,
                      std::uint32_t& flags) const;
    std::uint32_t Shift(int operation, std::uint32_t value, std::uint32_t count, int size,
                        std::uint32_t& flags) const;
    bool Condition(std::uint8_t cc) const;
    std::uint32_t SzpFlags(std::uint32_t result, int size) const;

    Result StringOp(std::uint8_t op, int size);
    Result Group3(const Operand& op, std::uint8_t sub, int size);
    Result Divide(std::uint64_t dividend, std::uint32_t divisor, int size, bool isSigned,
                  std::uint32_t& quotient, std::uint32_t& remainder);
    // imul with two or three operands: the truncated product into `reg`.
    void MultiplyInto(std::uint8_t reg, std::uint32_t a, std::uint32_t b, int size);
    Result BitTest(std::uint8_t sub, const Operand& op, std::uint32_t bit, bool bitFromReg,
                   int size);
    Result MmxSse(std::uint8_t op);

    GuestMemory& memory_;
    FaultInfo fault_;
    std::uint64_t tsc_ = 0;

    // The instruction being executed.
    const std::uint8_t* code_ = nullptr; // into the page, or codeBuffer_ across two pages
    std::uint8_t codeBuffer_[16] = {};
    // The page of the last fetch: valid while the memory's generation stays the same.
    const GuestMemory::Page* fetchPage_ = nullptr;
    std::uint32_t fetchPageNumber_ = 0xFFFFFFFFu;
    std::uint32_t fetchGeneration_ = 0;
    std::uint32_t available_ = 0;
    std::uint32_t pos_ = 0;
    bool fetchFailed_ = false;
    bool jumped_ = false;
    std::uint32_t jumpTarget_ = 0;
    std::uint32_t start_ = 0;
    bool opSize16_ = false;
    std::uint8_t rep_ = 0; // 0, 0xF2 or 0xF3
    std::uint32_t segmentBase_ = 0;
    std::uint64_t repBudget_ = 0;         // repetitions a string instruction may still make
    std::uint64_t stringRepetitions_ = 0; // repetitions the current one made
    X86State kept_;                       // the registers before an instruction near the end
    std::unique_ptr<BlockCache> blocks_;  // made with the first block
};

// The interpreter's hottest helpers, inline.

inline std::uint32_t X86Cpu::GetReg(std::uint8_t r, int size) const {
    if (size == 4) {
        return state.reg[r];
    }
    if (size == 2) {
        return state.reg[r] & 0xFFFF;
    }
    return r < 4 ? state.reg[r] & 0xFF : (state.reg[r - 4] >> 8) & 0xFF;
}

inline void X86Cpu::SetReg(std::uint8_t r, int size, std::uint32_t value) {
    if (size == 4) {
        state.reg[r] = value;
    } else if (size == 2) {
        state.reg[r] = (state.reg[r] & 0xFFFF0000u) | (value & 0xFFFF);
    } else if (r < 4) {
        state.reg[r] = (state.reg[r] & 0xFFFFFF00u) | (value & 0xFF);
    } else {
        state.reg[r - 4] = (state.reg[r - 4] & 0xFFFF00FFu) | ((value & 0xFF) << 8);
    }
}

inline bool X86Cpu::Get(const Operand& op, int size, std::uint32_t& value) {
    if (op.isReg) {
        value = GetReg(op.reg, size);
        return true;
    }
    return ReadMem(op.address, size, value);
}

inline bool X86Cpu::Set(const Operand& op, int size, std::uint32_t value) {
    if (op.isReg) {
        SetReg(op.reg, size, value);
        return true;
    }
    return WriteMem(op.address, size, value);
}

inline bool X86Cpu::ReadMem(std::uint32_t address, int size, std::uint32_t& value) {
    if (size == 4   ? memory_.ReadFast<4>(address, value)
        : size == 1 ? memory_.ReadFast<1>(address, value)
                    : memory_.ReadFast<2>(address, value)) {
        return true;
    }
    value = 0;
    return ReadBlock(address, &value, static_cast<std::uint32_t>(size));
}

inline bool X86Cpu::WriteMem(std::uint32_t address, int size, std::uint32_t value) {
    if (size == 4   ? memory_.WriteFast<4>(address, &value)
        : size == 1 ? memory_.WriteFast<1>(address, &value)
                    : memory_.WriteFast<2>(address, &value)) {
        return true;
    }
    return WriteBlock(address, &value, static_cast<std::uint32_t>(size));
}

inline bool X86Cpu::Push(std::uint32_t value) {
    std::uint32_t esp = state.reg[ESP] - 4;
    if (!WriteMem(esp, 4, value)) {
        return false;
    }
    state.reg[ESP] = esp;
    return true;
}

} // namespace Quorin::Emu
