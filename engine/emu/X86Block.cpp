// The fast path of the interpreter: the decoder of the common instructions (without
// prefixes) into Decoded records, their handlers, and the block cache. Every handler
// does what X86Cpu::Step does for the same bytes; the tests run both and compare.
#include "emu/X86Block.h"

#include "emu/X86Bits.h"
#include "emu/X86Cpu.h"

#include <array>
#include <utility>

namespace Quorin::Emu {

namespace {

using Bits::Parity;
using Bits::SignExtend16;
using Bits::SignExtend8;

// Writes over a page's decoded code after which it is no longer decoded ahead.
constexpr std::uint32_t MaxCodeWrites = 64;

template <int Size>
constexpr std::uint32_t MaskOf = Size == 4   ? 0xFFFFFFFFu
                                 : Size == 2 ? 0xFFFFu
                                             : 0xFFu;
template <int Size>
constexpr std::uint32_t SignOf = 1u << (Size * 8 - 1);

// The arithmetic operations with their flags, for one operand size; a and b are within
// the size.
template <int Op, int Size>
inline std::uint32_t Arith(std::uint32_t& eflags, std::uint32_t a, std::uint32_t b) {
    constexpr std::uint32_t mask = MaskOf<Size>, sign = SignOf<Size>;
    std::uint32_t result, cf = 0, of = 0, af = 0;
    if constexpr (Op == Add || Op == Adc) {
        std::uint64_t wide = std::uint64_t{a} + b;
        if constexpr (Op == Adc) {
            wide += eflags & Flag::CF;
        }
        result = static_cast<std::uint32_t>(wide) & mask;
        cf = wide > mask ? Flag::CF : 0;
        of = ((a ^ result) & (b ^ result) & sign) ? Flag::OF : 0;
        af = (a ^ b ^ result) & Flag::AF;
    } else if constexpr (Op == Sub || Op == Sbb || Op == Cmp) {
        std::uint64_t subtrahend = b;
        if constexpr (Op == Sbb) {
            subtrahend += eflags & Flag::CF;
        }
        result = static_cast<std::uint32_t>(std::uint64_t{a} - subtrahend) & mask;
        cf = a < subtrahend ? Flag::CF : 0;
        of = ((a ^ b) & (a ^ result) & sign) ? Flag::OF : 0;
        af = (a ^ b ^ result) & Flag::AF;
    } else if constexpr (Op == Or) {
        result = a | b;
    } else if constexpr (Op == And) {
        result = a & b;
    } else {
        result = a ^ b;
    }
    eflags = (eflags & ~Flag::Arithmetic) | Parity.flag[result & 0xFF] |
             (result == 0 ? Flag::ZF : 0) | ((result & sign) ? Flag::SF : 0) | cf | of | af;
    return result;
}

// inc and dec: the carry is kept.
template <int Op, int Size>
inline std::uint32_t IncDec(std::uint32_t& eflags, std::uint32_t a) {
    constexpr std::uint32_t mask = MaskOf<Size>, sign = SignOf<Size>;
    const std::uint32_t result = (Op == Add ? a + 1 : a - 1) & mask;
    const bool of = Op == Add ? result == sign : result == sign - 1;
    const bool af = Op == Add ? (result & 0xF) == 0 : (result & 0xF) == 0xF;
    eflags = (eflags & ~(Flag::Arithmetic & ~Flag::CF)) | Parity.flag[result & 0xFF] |
             (result == 0 ? Flag::ZF : 0) | ((result & sign) ? Flag::SF : 0) | (of ? Flag::OF : 0) |
             (af ? Flag::AF : 0);
    return result;
}

template <int CC>
inline bool Condition(std::uint32_t f) {
    bool result;
    if constexpr (CC >> 1 == 0) {
        result = f & Flag::OF;
    } else if constexpr (CC >> 1 == 1) {
        result = f & Flag::CF;
    } else if constexpr (CC >> 1 == 2) {
        result = f & Flag::ZF;
    } else if constexpr (CC >> 1 == 3) {
        result = f & (Flag::CF | Flag::ZF);
    } else if constexpr (CC >> 1 == 4) {
        result = f & Flag::SF;
    } else if constexpr (CC >> 1 == 5) {
        result = f & Flag::PF;
    } else if constexpr (CC >> 1 == 6) {
        result = ((f & Flag::SF) != 0) != ((f & Flag::OF) != 0);
    } else {
        result = (f & Flag::ZF) || (((f & Flag::SF) != 0) != ((f & Flag::OF) != 0));
    }
    return (CC & 1) ? !result : result;
}

} // namespace

// The handlers: friends of the interpreter, so that they share its registers, memory
// accesses and arithmetic.
struct FastOps {
    template <int Size>
    static std::uint32_t Get(const X86Cpu& c, std::uint8_t r) {
        if constexpr (Size == 4) {
            return c.state.reg[r];
        } else {
            return c.GetReg(r, Size);
        }
    }
    template <int Size>
    static void Put(X86Cpu& c, std::uint8_t r, std::uint32_t value) {
        if constexpr (Size == 4) {
            c.state.reg[r] = value;
        } else {
            c.SetReg(r, Size, value);
        }
    }
    static std::uint32_t Address(const X86Cpu& c, const Decoded& d) {
        std::uint32_t address = d.disp;
        if (d.base != NoReg) {
            address += c.state.reg[d.base];
        }
        if (d.index != NoReg) {
            address += c.state.reg[d.index] << d.scale;
        }
        return address;
    }
    template <int Size>
    static bool Load(X86Cpu& c, const Decoded& d, std::uint32_t& value) {
        return c.ReadMem(Address(c, d), Size, value);
    }
    // The source operand: the memory operand, or the register `src`.
    template <int Size, bool Memory>
    static bool Source(X86Cpu& c, const Decoded& d, std::uint32_t& value) {
        if constexpr (Memory) {
            return Load<Size>(c, d, value);
        } else {
            value = Get<Size>(c, d.src);
            return true;
        }
    }

    // Arithmetic: register or memory destination, register, memory or immediate source.
    template <int Op, int Size>
    static Flow AluRR(X86Cpu& c, const Decoded& d) {
        std::uint32_t r = Arith<Op, Size>(c.state.eflags, Get<Size>(c, d.dst), Get<Size>(c, d.src));
        if constexpr (Op != Cmp) {
            Put<Size>(c, d.dst, r);
        }
        return Flow::Next;
    }
    template <int Op, int Size>
    static Flow AluRI(X86Cpu& c, const Decoded& d) {
        std::uint32_t r = Arith<Op, Size>(c.state.eflags, Get<Size>(c, d.dst), d.imm);
        if constexpr (Op != Cmp) {
            Put<Size>(c, d.dst, r);
        }
        return Flow::Next;
    }
    template <int Op, int Size>
    static Flow AluRM(X86Cpu& c, const Decoded& d) {
        std::uint32_t b;
        if (!Load<Size>(c, d, b)) {
            return Flow::Fault;
        }
        std::uint32_t r = Arith<Op, Size>(c.state.eflags, Get<Size>(c, d.dst), b);
        if constexpr (Op != Cmp) {
            Put<Size>(c, d.dst, r);
        }
        return Flow::Next;
    }
    template <int Op, int Size, bool Immediate>
    static Flow AluMem(X86Cpu& c, const Decoded& d) {
        const std::uint32_t address = Address(c, d);
        const std::uint32_t b = Immediate ? d.imm : Get<Size>(c, d.src);
        std::uint32_t a;
        if (!c.ReadMem(address, Size, a)) {
            return Flow::Fault;
        }
        std::uint32_t flags = c.state.eflags;
        std::uint32_t r = Arith<Op, Size>(flags, a, b);
        if constexpr (Op != Cmp) {
            if (!c.WriteMem(address, Size, r)) {
                return Flow::Fault;
            }
        }
        c.state.eflags = flags;
        return Op == Cmp ? Flow::Next : Flow::Stored;
    }
    template <int Op, int Size>
    static Flow AluMR(X86Cpu& c, const Decoded& d) {
        return AluMem<Op, Size, false>(c, d);
    }
    template <int Op, int Size>
    static Flow AluMI(X86Cpu& c, const Decoded& d) {
        return AluMem<Op, Size, true>(c, d);
    }
    // test: the and without its result.
    template <int Size>
    static Flow TestRR(X86Cpu& c, const Decoded& d) {
        Arith<And, Size>(c.state.eflags, Get<Size>(c, d.dst), Get<Size>(c, d.src));
        return Flow::Next;
    }
    template <int Size>
    static Flow TestRI(X86Cpu& c, const Decoded& d) {
        Arith<And, Size>(c.state.eflags, Get<Size>(c, d.dst), d.imm);
        return Flow::Next;
    }
    template <int Size, bool Immediate>
    static Flow TestM(X86Cpu& c, const Decoded& d) {
        std::uint32_t a;
        if (!Load<Size>(c, d, a)) {
            return Flow::Fault;
        }
        Arith<And, Size>(c.state.eflags, a, Immediate ? d.imm : Get<Size>(c, d.src));
        return Flow::Next;
    }

    // inc and dec keep the carry.
    template <int Op, int Size>
    static Flow IncDecR(X86Cpu& c, const Decoded& d) {
        Put<Size>(c, d.dst, IncDec<Op, Size>(c.state.eflags, Get<Size>(c, d.dst)));
        return Flow::Next;
    }
    template <int Op, int Size>
    static Flow IncDecM(X86Cpu& c, const Decoded& d) {
        const std::uint32_t address = Address(c, d);
        std::uint32_t a;
        if (!c.ReadMem(address, Size, a)) {
            return Flow::Fault;
        }
        std::uint32_t flags = c.state.eflags;
        std::uint32_t r = IncDec<Op, Size>(flags, a);
        if (!c.WriteMem(address, Size, r)) {
            return Flow::Fault;
        }
        c.state.eflags = flags;
        return Flow::Stored;
    }
    template <int Size>
    static Flow NotR(X86Cpu& c, const Decoded& d) {
        Put<Size>(c, d.dst, ~Get<Size>(c, d.dst));
        return Flow::Next;
    }
    template <int Size>
    static Flow NegR(X86Cpu& c, const Decoded& d) {
        Put<Size>(c, d.dst, Arith<Sub, Size>(c.state.eflags, 0, Get<Size>(c, d.dst)));
        return Flow::Next;
    }

    // Moves.
    template <int Size>
    static Flow MovRR(X86Cpu& c, const Decoded& d) {
        Put<Size>(c, d.dst, Get<Size>(c, d.src));
        return Flow::Next;
    }
    template <int Size>
    static Flow MovRI(X86Cpu& c, const Decoded& d) {
        Put<Size>(c, d.dst, d.imm);
        return Flow::Next;
    }
    template <int Size>
    static Flow MovRM(X86Cpu& c, const Decoded& d) {
        std::uint32_t value;
        if (!Load<Size>(c, d, value)) {
            return Flow::Fault;
        }
        Put<Size>(c, d.dst, value);
        return Flow::Next;
    }
    template <int Size>
    static Flow MovMR(X86Cpu& c, const Decoded& d) {
        return c.WriteMem(Address(c, d), Size, Get<Size>(c, d.src)) ? Flow::Stored : Flow::Fault;
    }
    template <int Size>
    static Flow MovMI(X86Cpu& c, const Decoded& d) {
        return c.WriteMem(Address(c, d), Size, d.imm) ? Flow::Stored : Flow::Fault;
    }
    static Flow Lea(X86Cpu& c, const Decoded& d) {
        c.state.reg[d.dst] = Address(c, d);
        return Flow::Next;
    }
    // movzx, movsx from a byte or a word.
    template <int Size, bool Signed, bool Memory>
    static Flow MovExtend(X86Cpu& c, const Decoded& d) {
        std::uint32_t value;
        if (!Source<Size, Memory>(c, d, value)) {
            return Flow::Fault;
        }
        if constexpr (Signed) {
            value = Size == 1 ? SignExtend8(value) : SignExtend16(value);
        }
        c.state.reg[d.dst] = value;
        return Flow::Next;
    }
    template <int CC, bool Memory>
    static Flow Cmov(X86Cpu& c, const Decoded& d) {
        std::uint32_t value;
        if (!Source<4, Memory>(c, d, value)) { // the source is read whatever the condition
            return Flow::Fault;
        }
        if (Condition<CC>(c.state.eflags)) {
            c.state.reg[d.dst] = value;
        }
        return Flow::Next;
    }
    template <int CC>
    static Flow SetccR(X86Cpu& c, const Decoded& d) {
        c.SetReg(d.dst, 1, Condition<CC>(c.state.eflags) ? 1 : 0);
        return Flow::Next;
    }
    static Flow Cdq(X86Cpu& c, const Decoded&) {
        c.state.reg[EDX] = (c.state.reg[EAX] & 0x80000000u) ? 0xFFFFFFFFu : 0;
        return Flow::Next;
    }
    static Flow Nop(X86Cpu&, const Decoded&) { return Flow::Next; }
    template <std::uint32_t Clear, std::uint32_t Set, std::uint32_t Toggle>
    static Flow Flags(X86Cpu& c, const Decoded&) {
        c.state.eflags = ((c.state.eflags & ~Clear) | Set) ^ Toggle;
        return Flow::Next;
    }
    // imul with two or three operands: the other factor the immediate or the destination.
    template <bool Memory, bool Immediate>
    static Flow Imul(X86Cpu& c, const Decoded& d) {
        std::uint32_t a;
        if (!Source<4, Memory>(c, d, a)) {
            return Flow::Fault;
        }
        c.MultiplyInto(d.dst, Immediate ? d.imm : c.state.reg[d.dst], a, 4);
        return Flow::Next;
    }

    // Shifts and rotations: the operation in `src`, the count in `imm` or cl.
    template <int Size, bool Memory, bool CountInCl>
    static Flow Shift(X86Cpu& c, const Decoded& d) {
        const std::uint32_t count = CountInCl ? c.state.reg[ECX] & 0xFF : d.imm;
        std::uint32_t flags, value;
        if constexpr (Memory) {
            const std::uint32_t address = Address(c, d);
            if (!c.ReadMem(address, Size, value)) {
                return Flow::Fault;
            }
            std::uint32_t r = c.Shift(d.src, value, count, Size, flags);
            if (!c.WriteMem(address, Size, r)) {
                return Flow::Fault;
            }
            c.state.eflags = flags;
            return Flow::Stored;
        } else {
            Put<Size>(c, d.dst, c.Shift(d.src, Get<Size>(c, d.dst), count, Size, flags));
        }
        c.state.eflags = flags;
        return Flow::Next;
    }

    // The string instructions without a repeat prefix: movs, lods, stos.
    enum StringKind { Movs, Lods, Stos };
    template <int Size, int Kind>
    static Flow String(X86Cpu& c, const Decoded&) {
        const std::uint32_t step = (c.state.eflags & Flag::DF) ? 0u - Size : Size;
        std::uint32_t value;
        if constexpr (Kind == Movs) {
            if (!c.ReadMem(c.state.reg[ESI], Size, value) ||
                !c.WriteMem(c.state.reg[EDI], Size, value)) {
                return Flow::Fault;
            }
            c.state.reg[ESI] += step;
            c.state.reg[EDI] += step;
            return Flow::Stored;
        } else if constexpr (Kind == Lods) {
            if (!c.ReadMem(c.state.reg[ESI], Size, value)) {
                return Flow::Fault;
            }
            Put<Size>(c, EAX, value);
            c.state.reg[ESI] += step;
            return Flow::Next;
        } else {
            if (!c.WriteMem(c.state.reg[EDI], Size, Get<Size>(c, EAX))) {
                return Flow::Fault;
            }
            c.state.reg[EDI] += step;
            return Flow::Stored;
        }
    }
    static Flow XchgRR(X86Cpu& c, const Decoded& d) {
        const std::uint32_t a = c.state.reg[d.dst];
        c.state.reg[d.dst] = c.state.reg[d.src];
        c.state.reg[d.src] = a;
        return Flow::Next;
    }

    // The stack.
    static Flow PushR(X86Cpu& c, const Decoded& d) {
        return c.Push(c.state.reg[d.src]) ? Flow::Stored : Flow::Fault;
    }
    static Flow PushI(X86Cpu& c, const Decoded& d) {
        return c.Push(d.imm) ? Flow::Stored : Flow::Fault;
    }
    static Flow PushM(X86Cpu& c, const Decoded& d) {
        std::uint32_t value;
        if (!Load<4>(c, d, value)) {
            return Flow::Fault;
        }
        return c.Push(value) ? Flow::Stored : Flow::Fault;
    }
    static Flow PopR(X86Cpu& c, const Decoded& d) {
        std::uint32_t value;
        if (!c.Pop(value)) {
            return Flow::Fault;
        }
        c.state.reg[d.dst] = value;
        return Flow::Next;
    }

    // Control transfers: each ends its block.
    template <int CC>
    static Flow Jcc(X86Cpu& c, const Decoded& d) {
        c.state.eip = Condition<CC>(c.state.eflags) ? d.imm : d.next;
        return Flow::Branch;
    }
    static Flow Jmp(X86Cpu& c, const Decoded& d) {
        c.state.eip = d.imm;
        return Flow::Branch;
    }
    static Flow Call(X86Cpu& c, const Decoded& d) {
        if (!c.Push(d.next)) {
            return Flow::Fault;
        }
        c.state.eip = d.imm;
        return Flow::Branch;
    }
    template <bool Memory, bool IsCall>
    static Flow Indirect(X86Cpu& c, const Decoded& d) {
        std::uint32_t target;
        if (!Source<4, Memory>(c, d, target)) {
            return Flow::Fault;
        }
        if constexpr (IsCall) {
            if (!c.Push(d.next)) {
                return Flow::Fault;
            }
        }
        c.state.eip = target;
        return Flow::Branch;
    }
    static Flow Ret(X86Cpu& c, const Decoded& d) {
        std::uint32_t target;
        if (!c.Pop(target)) {
            return Flow::Fault;
        }
        c.state.reg[ESP] += d.imm;
        c.state.eip = target;
        return Flow::Branch;
    }
    // loopne, loope, loop (0, 1, 2), jecxz (3).
    template <int Kind>
    static Flow Loop(X86Cpu& c, const Decoded& d) {
        bool taken;
        if constexpr (Kind == 3) {
            taken = c.state.reg[ECX] == 0;
        } else {
            const std::uint32_t ecx = --c.state.reg[ECX];
            const bool zero = c.state.eflags & Flag::ZF;
            taken = ecx != 0 && (Kind == 2 || (Kind == 1 ? zero : !zero));
        }
        c.state.eip = taken ? d.imm : d.next;
        return Flow::Branch;
    }
};

namespace {

template <template <int, int> class Kind, int Size, std::size_t... Op>
constexpr std::array<Handler, 8> ByOperation(std::index_sequence<Op...>) {
    return {&Kind<static_cast<int>(Op), Size>::Run...};
}

// Class wrappers of the templated handlers, so that tables can be made of them.
#define TAVRIX_HANDLER_KIND(name)                                                                  \
    template <int Op, int Size>                                                                    \
    struct name {                                                                                  \
        static Flow Run(X86Cpu& c, const Decoded& d) { return FastOps::name<Op, Size>(c, d); }     \
    };
TAVRIX_HANDLER_KIND(AluRR)
TAVRIX_HANDLER_KIND(AluRI)
TAVRIX_HANDLER_KIND(AluRM)
TAVRIX_HANDLER_KIND(AluMR)
TAVRIX_HANDLER_KIND(AluMI)
#undef TAVRIX_HANDLER_KIND

// Handlers by operation: [size 1 or 4][operation].
template <template <int, int> class Kind>
struct AluTable {
    static constexpr std::array<Handler, 8> byte =
        ByOperation<Kind, 1>(std::make_index_sequence<8>());
    static constexpr std::array<Handler, 8> dword =
        ByOperation<Kind, 4>(std::make_index_sequence<8>());
    static Handler Of(int op, int size) { return size == 4 ? dword[op] : byte[op]; }
};

template <std::size_t... CC>
constexpr std::array<Handler, 16> JccTable(std::index_sequence<CC...>) {
    return {&FastOps::Jcc<static_cast<int>(CC)>...};
}
template <bool Memory, std::size_t... CC>
constexpr std::array<Handler, 16> CmovTable(std::index_sequence<CC...>) {
    return {&FastOps::Cmov<static_cast<int>(CC), Memory>...};
}
template <std::size_t... CC>
constexpr std::array<Handler, 16> SetccTable(std::index_sequence<CC...>) {
    return {&FastOps::SetccR<static_cast<int>(CC)>...};
}
constexpr auto Jccs = JccTable(std::make_index_sequence<16>());
constexpr auto CmovsR = CmovTable<false>(std::make_index_sequence<16>());
constexpr auto CmovsM = CmovTable<true>(std::make_index_sequence<16>());
constexpr auto Setccs = SetccTable(std::make_index_sequence<16>());

// The bytes of one instruction, bounded by the end of its page.
struct Bytes {
    const std::uint8_t* p;
    std::uint32_t available;
    std::uint32_t pos = 0;
    bool short_ = false;
    std::uint8_t U8() {
        if (pos >= available) {
            short_ = true;
            return 0;
        }
        return p[pos++];
    }
    std::uint32_t U16() {
        std::uint32_t low = U8();
        return low | (std::uint32_t{U8()} << 8);
    }
    std::uint32_t U32() {
        std::uint32_t low = U16();
        return low | (U16() << 16);
    }
};

// A ModRM operand: true for a register (its number in `rm`), false for memory (in d).
bool ModRm(Bytes& b, Decoded& d, std::uint8_t& reg, std::uint8_t& rm) {
    const std::uint8_t modrm = b.U8();
    const std::uint8_t mod = modrm >> 6;
    reg = (modrm >> 3) & 7;
    rm = modrm & 7;
    if (mod == 3) {
        return true;
    }
    d.base = rm;
    d.index = NoReg;
    d.scale = 0;
    d.disp = 0;
    if (rm == 4) {
        const std::uint8_t sib = b.U8();
        d.scale = sib >> 6;
        d.index = ((sib >> 3) & 7) == 4 ? NoReg : (sib >> 3) & 7;
        d.base = sib & 7;
        if (d.base == 5 && mod == 0) {
            d.base = NoReg;
            d.disp = b.U32();
        }
    } else if (rm == 5 && mod == 0) {
        d.base = NoReg;
        d.disp = b.U32();
    }
    if (mod == 1) {
        d.disp += SignExtend8(b.U8());
    } else if (mod == 2) {
        d.disp += b.U32();
    }
    return false;
}

// Decodes one instruction the fast path carries: its length (0 when it is not one of
// them, or runs past the page), and whether it ends the block.
std::uint32_t DecodeFast(const std::uint8_t* code, std::uint32_t available, std::uint32_t eip,
                         Decoded& d, bool& ends) {
    Bytes b{code, available};
    ends = false;
    std::uint8_t reg = 0, rm = 0;
    const std::uint8_t op = b.U8();
    d.run = nullptr;
    auto relative = [&](std::uint32_t displacement) { d.imm = eip + b.pos + displacement; };

    if (op < 0x40 && (op & 7) < 6) { // arithmetic
        const int operation = op >> 3;
        const int form = op & 7;
        const int size = (form & 1) ? 4 : 1;
        if (form >= 4) {
            d.dst = EAX;
            d.imm = size == 4 ? b.U32() : b.U8();
            d.run = AluTable<AluRI>::Of(operation, size);
        } else {
            const bool isReg = ModRm(b, d, reg, rm);
            if (isReg) {
                d.dst = form < 2 ? rm : reg;
                d.src = form < 2 ? reg : rm;
                d.run = AluTable<AluRR>::Of(operation, size);
            } else if (form < 2) {
                d.src = reg;
                d.run = AluTable<AluMR>::Of(operation, size);
            } else {
                d.dst = reg;
                d.run = AluTable<AluRM>::Of(operation, size);
            }
        }
    } else if (op >= 0x40 && op <= 0x4F) {
        d.dst = op & 7;
        d.run = op < 0x48 ? &FastOps::IncDecR<Add, 4> : &FastOps::IncDecR<Sub, 4>;
    } else if (op >= 0x50 && op <= 0x57) {
        d.src = op & 7;
        d.run = &FastOps::PushR;
    } else if (op >= 0x58 && op <= 0x5F) {
        d.dst = op & 7;
        d.run = &FastOps::PopR;
    } else if (op >= 0x70 && op <= 0x7F) {
        relative(SignExtend8(b.U8()));
        d.run = Jccs[op & 0xF];
        ends = true;
    } else if (op >= 0xB0 && op <= 0xB7) {
        d.dst = op & 7;
        d.imm = b.U8();
        d.run = &FastOps::MovRI<1>;
    } else if (op >= 0xB8 && op <= 0xBF) {
        d.dst = op & 7;
        d.imm = b.U32();
        d.run = &FastOps::MovRI<4>;
    } else {
        switch (op) {
        case 0x68:
            d.imm = b.U32();
            d.run = &FastOps::PushI;
            break;
        case 0x6A:
            d.imm = SignExtend8(b.U8());
            d.run = &FastOps::PushI;
            break;
        case 0x69:
        case 0x6B: {
            const bool isReg = ModRm(b, d, reg, rm);
            d.dst = reg;
            d.src = rm;
            d.imm = op == 0x69 ? b.U32() : SignExtend8(b.U8());
            d.run = isReg ? &FastOps::Imul<false, true> : &FastOps::Imul<true, true>;
            break;
        }
        case 0x80:
        case 0x81:
        case 0x83: {
            const int size = op == 0x80 ? 1 : 4;
            const bool isReg = ModRm(b, d, reg, rm);
            d.imm = op == 0x81 ? b.U32() : op == 0x83 ? SignExtend8(b.U8()) : b.U8();
            d.dst = rm;
            d.run = isReg ? AluTable<AluRI>::Of(reg, size) : AluTable<AluMI>::Of(reg, size);
            break;
        }
        case 0x84:
        case 0x85: {
            const bool isReg = ModRm(b, d, reg, rm);
            d.dst = rm;
            d.src = reg;
            if (op == 0x85) {
                d.run = isReg ? &FastOps::TestRR<4> : &FastOps::TestM<4, false>;
            } else {
                d.run = isReg ? &FastOps::TestRR<1> : &FastOps::TestM<1, false>;
            }
            break;
        }
        case 0x88:
        case 0x89:
        case 0x8A:
        case 0x8B: {
            const bool isReg = ModRm(b, d, reg, rm);
            const bool wide = op & 1;
            if (isReg) {
                d.dst = op < 0x8A ? rm : reg;
                d.src = op < 0x8A ? reg : rm;
                d.run = wide ? &FastOps::MovRR<4> : &FastOps::MovRR<1>;
            } else if (op < 0x8A) {
                d.src = reg;
                d.run = wide ? &FastOps::MovMR<4> : &FastOps::MovMR<1>;
            } else {
                d.dst = reg;
                d.run = wide ? &FastOps::MovRM<4> : &FastOps::MovRM<1>;
            }
            break;
        }
        case 0x8D:
            if (!ModRm(b, d, reg, rm)) {
                d.dst = reg;
                d.run = &FastOps::Lea;
            }
            break;
        case 0x90:
            d.run = &FastOps::Nop;
            break;
        case 0x91:
        case 0x92:
        case 0x93:
        case 0x94:
        case 0x95:
        case 0x96:
        case 0x97:
            d.dst = EAX;
            d.src = op & 7;
            d.run = &FastOps::XchgRR;
            break;
        case 0xA4:
        case 0xA5:
        case 0xAA:
        case 0xAB:
        case 0xAC:
        case 0xAD: {
            static constexpr Handler strings[6] = {
                &FastOps::String<1, FastOps::Movs>, &FastOps::String<4, FastOps::Movs>,
                &FastOps::String<1, FastOps::Stos>, &FastOps::String<4, FastOps::Stos>,
                &FastOps::String<1, FastOps::Lods>, &FastOps::String<4, FastOps::Lods>};
            d.run = strings[op < 0xAA ? op - 0xA4 : op - 0xAA + 2];
            break;
        }
        case 0x99:
            d.run = &FastOps::Cdq;
            break;
        case 0xA8:
            d.dst = EAX;
            d.imm = b.U8();
            d.run = &FastOps::TestRI<1>;
            break;
        case 0xA9:
            d.dst = EAX;
            d.imm = b.U32();
            d.run = &FastOps::TestRI<4>;
            break;
        case 0xC0:
        case 0xC1:
        case 0xD0:
        case 0xD1:
        case 0xD3: {
            const bool isReg = ModRm(b, d, reg, rm);
            const bool wide = op & 1;
            d.dst = rm;
            d.src = reg; // the operation
            d.imm = op <= 0xC1 ? b.U8() : 1;
            if (op == 0xD3) {
                d.run = isReg ? &FastOps::Shift<4, false, true> : &FastOps::Shift<4, true, true>;
            } else if (wide) {
                d.run = isReg ? &FastOps::Shift<4, false, false> : &FastOps::Shift<4, true, false>;
            } else {
                d.run = isReg ? &FastOps::Shift<1, false, false> : &FastOps::Shift<1, true, false>;
            }
            break;
        }
        case 0xC2:
        case 0xC3:
            d.imm = op == 0xC2 ? b.U16() : 0;
            d.run = &FastOps::Ret;
            ends = true;
            break;
        case 0xC6:
        case 0xC7: {
            const bool isReg = ModRm(b, d, reg, rm);
            d.dst = rm;
            d.imm = op == 0xC7 ? b.U32() : b.U8();
            if (reg == 0) {
                if (op == 0xC7) {
                    d.run = isReg ? &FastOps::MovRI<4> : &FastOps::MovMI<4>;
                } else {
                    d.run = isReg ? &FastOps::MovRI<1> : &FastOps::MovMI<1>;
                }
            }
            break;
        }
        case 0xE0:
        case 0xE1:
        case 0xE2:
        case 0xE3: {
            relative(SignExtend8(b.U8()));
            static constexpr Handler loops[4] = {&FastOps::Loop<0>, &FastOps::Loop<1>,
                                                 &FastOps::Loop<2>, &FastOps::Loop<3>};
            d.run = loops[op & 3];
            ends = true;
            break;
        }
        case 0xE8:
            relative(b.U32());
            d.run = &FastOps::Call;
            ends = true;
            break;
        case 0xE9:
            relative(b.U32());
            d.run = &FastOps::Jmp;
            ends = true;
            break;
        case 0xEB:
            relative(SignExtend8(b.U8()));
            d.run = &FastOps::Jmp;
            ends = true;
            break;
        case 0xF5:
            d.run = &FastOps::Flags<0, 0, Flag::CF>;
            break;
        case 0xF8:
            d.run = &FastOps::Flags<Flag::CF, 0, 0>;
            break;
        case 0xF9:
            d.run = &FastOps::Flags<0, Flag::CF, 0>;
            break;
        case 0xFC:
            d.run = &FastOps::Flags<Flag::DF, 0, 0>;
            break;
        case 0xFD:
            d.run = &FastOps::Flags<0, Flag::DF, 0>;
            break;
        case 0xF6:
        case 0xF7: {
            const bool isReg = ModRm(b, d, reg, rm);
            const bool wide = op == 0xF7;
            d.dst = rm;
            if (reg <= 1) {
                d.imm = wide ? b.U32() : b.U8();
                if (wide) {
                    d.run = isReg ? &FastOps::TestRI<4> : &FastOps::TestM<4, true>;
                } else {
                    d.run = isReg ? &FastOps::TestRI<1> : &FastOps::TestM<1, true>;
                }
            } else if (isReg && reg == 2) {
                d.run = wide ? &FastOps::NotR<4> : &FastOps::NotR<1>;
            } else if (isReg && reg == 3) {
                d.run = wide ? &FastOps::NegR<4> : &FastOps::NegR<1>;
            }
            break;
        }
        case 0xFE:
        case 0xFF: {
            const bool isReg = ModRm(b, d, reg, rm);
            const bool wide = op == 0xFF;
            d.dst = rm;
            d.src = rm;
            if (reg <= 1) {
                if (wide) {
                    d.run =
                        isReg ? (reg == 0 ? &FastOps::IncDecR<Add, 4> : &FastOps::IncDecR<Sub, 4>)
                              : (reg == 0 ? &FastOps::IncDecM<Add, 4> : &FastOps::IncDecM<Sub, 4>);
                } else {
                    d.run =
                        isReg ? (reg == 0 ? &FastOps::IncDecR<Add, 1> : &FastOps::IncDecR<Sub, 1>)
                              : (reg == 0 ? &FastOps::IncDecM<Add, 1> : &FastOps::IncDecM<Sub, 1>);
                }
            } else if (wide && (reg == 2 || reg == 4)) {
                if (reg == 2) {
                    d.run =
                        isReg ? &FastOps::Indirect<false, true> : &FastOps::Indirect<true, true>;
                } else {
                    d.run =
                        isReg ? &FastOps::Indirect<false, false> : &FastOps::Indirect<true, false>;
                }
                ends = true;
            } else if (wide && reg == 6 && !isReg) {
                d.run = &FastOps::PushM;
            }
            break;
        }
        case 0x0F: {
            const std::uint8_t second = b.U8();
            if (second >= 0x80 && second <= 0x8F) {
                relative(b.U32());
                d.run = Jccs[second & 0xF];
                ends = true;
            } else if (second >= 0x40 && second <= 0x4F) {
                const bool isReg = ModRm(b, d, reg, rm);
                d.dst = reg;
                d.src = rm;
                d.run = isReg ? CmovsR[second & 0xF] : CmovsM[second & 0xF];
            } else if (second >= 0x90 && second <= 0x9F) {
                if (ModRm(b, d, reg, rm)) {
                    d.dst = rm;
                    d.run = Setccs[second & 0xF];
                }
            } else if (second == 0xAF) {
                const bool isReg = ModRm(b, d, reg, rm);
                d.dst = reg;
                d.src = rm;
                d.run = isReg ? &FastOps::Imul<false, false> : &FastOps::Imul<true, false>;
            } else if (second == 0xB6 || second == 0xB7 || second == 0xBE || second == 0xBF) {
                const bool isReg = ModRm(b, d, reg, rm);
                d.dst = reg;
                d.src = rm;
                static constexpr Handler extend[8] = {
                    &FastOps::MovExtend<1, false, false>, &FastOps::MovExtend<1, false, true>,
                    &FastOps::MovExtend<2, false, false>, &FastOps::MovExtend<2, false, true>,
                    &FastOps::MovExtend<1, true, false>,  &FastOps::MovExtend<1, true, true>,
                    &FastOps::MovExtend<2, true, false>,  &FastOps::MovExtend<2, true, true>};
                d.run = extend[((second & 1) << 1) | (second >= 0xBE ? 4 : 0) | (isReg ? 0 : 1)];
            }
            break;
        }
        default:
            break;
        }
    }
    if (b.short_ || d.run == nullptr) {
        return 0;
    }
    d.next = eip + b.pos;
    return b.pos;
}

} // namespace

X86Cpu::X86Cpu(GuestMemory& memory) : memory_(memory) {}
X86Cpu::~X86Cpu() = default;

inline const Block& X86Cpu::FindBlock(std::uint32_t eip) {
    if (blocks_) {
        const BlockCache::Slot& slot =
            blocks_->slots[(eip ^ (eip >> 10)) & (BlockCache::Slots - 1)];
        if (slot.eip == eip && slot.generation == memory_.Generation()) {
            return *slot.block;
        }
    }
    return NewBlock(eip);
}

const Block& X86Cpu::NewBlock(std::uint32_t eip) {
    if (!blocks_) {
        blocks_ = std::make_unique<BlockCache>(memory_.Generation());
    }
    BlockCache::Slot& slot = blocks_->slots[(eip ^ (eip >> 10)) & (BlockCache::Slots - 1)];
    if (!slot.block) {
        slot.block = std::make_unique<Block>();
    }
    slot.eip = eip;
    slot.generation = memory_.Generation();
    DecodeBlock(eip, *slot.block);
    return *slot.block;
}

void X86Cpu::DecodeBlock(std::uint32_t eip, Block& block) {
    block.eip = eip;
    block.count = 0;
    GuestMemory::Page* page = memory_.Find(eip);
    // A page whose code keeps being written over (data beside the code, or code that
    // changes itself) is decoded as it runs: decoding it again and again would cost more.
    if (!page || !(page->access & (AccessExecute | AccessRead)) ||
        page->codeWrites >= MaxCodeWrites) {
        return;
    }
    const std::uint32_t pageStart = eip & ~(GuestMemory::PageSize - 1);
    if (systemEnd > systemBase && pageStart < systemEnd &&
        std::uint64_t{pageStart} + GuestMemory::PageSize > systemBase) {
        return; // the system's own page: each call stops before its first instruction
    }
    std::uint32_t offset = eip - pageStart;
    while (block.count < MaxBlock && offset < GuestMemory::PageSize) {
        if (page->anyWritten && ((page->written[offset >> 3] >> (offset & 7)) & 1)) {
            break; // the interpreter decides what a byte the guest wrote means
        }
        bool ends = false;
        Decoded& d = block.insns[block.count];
        const std::uint32_t length = DecodeFast(
            page->bytes + offset, GuestMemory::PageSize - offset, pageStart + offset, d, ends);
        if (length == 0) {
            break;
        }
        memory_.MarkCode(page, offset, length);
        ++block.count;
        offset += length;
        if (ends) {
            break;
        }
    }
}

inline bool X86Cpu::RunBlock(const Block& block, std::uint64_t room, std::uint64_t& executed,
                             Stop& stop) {
    const Decoded* const first = block.insns;
    const Decoded* const end = first + (block.count < room ? block.count : room);
    const std::uint32_t generation = memory_.Generation();
    const Decoded* d = first;
    for (;;) {
        const Flow flow = d->run(*this, *d);
        ++d;
        if (flow == Flow::Next) {
            if (d != end) {
                continue;
            }
            state.eip = d[-1].next;
            break;
        }
        if (flow == Flow::Stored) {
            if (d != end && memory_.Generation() == generation) {
                continue;
            }
            state.eip = d[-1].next;
            break;
        }
        if (flow == Flow::Branch) {
            break;
        }
        state.eip = d - 1 == first ? block.eip : d[-2].next;
        executed += static_cast<std::uint64_t>(d - first);
        tsc_ += static_cast<std::uint64_t>(d - first);
        stop = Stop::Fault;
        return false;
    }
    executed += static_cast<std::uint64_t>(d - first);
    tsc_ += static_cast<std::uint64_t>(d - first);
    return true;
}

Stop X86Cpu::Run(std::uint64_t budget, std::uint64_t& executed) {
    executed = 0;
    Stop stop = Stop::Budget;
    while (executed < budget) {
        const std::uint32_t eip = state.eip;
        if (eip - systemBase < systemEnd - systemBase) {
            return Stop::SystemCall;
        }
        if (decodedBlocks && !(state.eflags & Flag::TF)) {
            const Block& block = FindBlock(eip);
            if (block.count != 0) {
                if (!RunBlock(block, budget - executed, executed, stop)) {
                    return stop;
                }
                continue;
            }
        }
        if (!StepOne(budget, executed, stop)) {
            return stop;
        }
    }
    return Stop::Budget;
}

} // namespace Quorin::Emu
