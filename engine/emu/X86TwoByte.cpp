// The two-byte opcode map (0F xx): conditional moves and jumps, bit operations, double
// shifts, exchanges, identification, and the MMX and SSE moves that stubs use.
#include "emu/X86Cpu.h"

#include <cstring>

namespace Quorin::Emu {

namespace {

constexpr std::uint32_t Mask(int size) {
    return size == 4 ? 0xFFFFFFFFu : size == 2 ? 0xFFFFu : 0xFFu;
}

} // namespace

X86Cpu::Result X86Cpu::Execute0F(std::uint8_t op) {
    const int osz = opSize16_ ? 2 : 4;
    std::uint8_t regField;
    std::uint32_t a, b, flags;

    if (op >= 0x80 && op <= 0x8F) { // jcc near
        std::uint32_t displacement = Fetch32();
        if (opSize16_) {
            return Result::Unsupported;
        }
        if (Condition(op & 0xF)) {
            Jump(start_ + pos_ + displacement);
        }
        return Result::Ok;
    }
    if (op >= 0x90 && op <= 0x9F) { // setcc
        Operand dst = DecodeModRm(regField);
        return Set(dst, 1, Condition(op & 0xF) ? 1 : 0) ? Result::Ok : Result::Fault;
    }
    if (op >= 0x40 && op <= 0x4F) { // cmovcc: the source is read whatever the condition
        Operand src = DecodeModRm(regField);
        if (!Get(src, osz, a)) {
            return Result::Fault;
        }
        if (Condition(op & 0xF)) {
            SetReg(regField, osz, a);
        }
        return Result::Ok;
    }
    if (op >= 0xC8) { // bswap
        std::uint8_t r = op & 7;
        std::uint32_t v = state.reg[r];
        state.reg[r] = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
        return Result::Ok;
    }

    switch (op) {
    case 0x0B: // ud2
        return Raise(Status::IllegalInstruction);
    case 0x18:
    case 0x1F: // prefetch, long nop
        DecodeModRm(regField);
        return Result::Ok;
    case 0x31: // rdtsc
        state.reg[EAX] = static_cast<std::uint32_t>(tsc_ * 3);
        state.reg[EDX] = static_cast<std::uint32_t>((tsc_ * 3) >> 32);
        return Result::Ok;
    case 0xA2: { // cpuid: a plain processor with SSE2
        std::uint32_t leaf = state.reg[EAX];
        std::uint32_t out[4] = {};
        if (leaf == 0) {
            out[0] = 1;
            std::memcpy(&out[1], "Genu", 4); // ebx
            std::memcpy(&out[3], "ineI", 4); // edx
            std::memcpy(&out[2], "ntel", 4); // ecx
        } else if (leaf == 1) {
            out[0] = 0x000006F6;
            out[3] = 0x078BFBFF; // fpu ... sse sse2
            out[2] = 0x00000001; // sse3
        }
        state.reg[EAX] = out[0];
        state.reg[EBX] = out[1];
        state.reg[ECX] = out[2];
        state.reg[EDX] = out[3];
        return Result::Ok;
    }
    case 0xA0: // push fs
        return PushSized(0x3B, osz) ? Result::Ok : Result::Fault;
    case 0xA8: // push gs
        return PushSized(0, osz) ? Result::Ok : Result::Fault;
    case 0xA1:
    case 0xA9: // pop fs, gs: only the values they hold
        if (!PopSized(a, osz)) {
            return Result::Fault;
        }
        return (a & 0xFFFF) == (op == 0xA1 ? 0x3Bu : 0u) ? Result::Ok : Result::Unsupported;
    case 0xA3:
    case 0xAB:
    case 0xB3:
    case 0xBB: { // bt, bts, btr, btc with a register bit offset
        Operand dst = DecodeModRm(regField);
        static constexpr std::uint8_t Sub[4] = {4, 5, 6, 7};
        return BitTest(Sub[(op >> 3) & 3], dst, GetReg(regField, osz), true, osz);
    }
    case 0xBA: { // bt group with an immediate
        Operand dst = DecodeModRm(regField);
        std::uint32_t bit = Fetch8();
        if (regField < 4) {
            return Raise(Status::IllegalInstruction);
        }
        return BitTest(regField, dst, bit, false, osz);
    }
    case 0xA4:
    case 0xA5:
    case 0xAC:
    case 0xAD: { // shld, shrd
        Operand dst = DecodeModRm(regField);
        std::uint32_t count = (op & 1) ? state.reg[ECX] & 0xFF : Fetch8();
        count &= 31;
        if (!Get(dst, osz, a)) {
            return Result::Fault;
        }
        if (count == 0) {
            return Result::Ok;
        }
        b = GetReg(regField, osz);
        const int bits = osz * 8;
        const bool left = op < 0xAC;
        std::uint64_t wide;
        std::uint32_t result, cf;
        if (left) {
            wide = ((std::uint64_t{a} << bits) | b) << count;
            result = static_cast<std::uint32_t>(wide >> bits) & Mask(osz);
            cf = count <= static_cast<std::uint32_t>(bits) ? (a >> (bits - count)) & 1 : 0;
        } else {
            wide = (std::uint64_t{b} << bits) | a;
            cf = static_cast<std::uint32_t>(wide >> (count - 1)) & 1;
            wide >>= count;
            result = static_cast<std::uint32_t>(wide) & Mask(osz);
        }
        if (!Set(dst, osz, result)) {
            return Result::Fault;
        }
        const std::uint32_t sign = 1u << (bits - 1);
        bool of = ((result ^ a) & sign) != 0;
        state.eflags = (state.eflags & ~Flag::Arithmetic) | SzpFlags(result, osz) |
                       (cf ? Flag::CF : 0) | (of ? Flag::OF : 0);
        return Result::Ok;
    }
    case 0xAF: { // imul r, r/m
        Operand src = DecodeModRm(regField);
        if (!Get(src, osz, a)) {
            return Result::Fault;
        }
        MultiplyInto(regField, GetReg(regField, osz), a, osz);
        return Result::Ok;
    }
    case 0xB0:
    case 0xB1: { // cmpxchg
        const int size = op == 0xB1 ? osz : 1;
        Operand dst = DecodeModRm(regField);
        if (!Get(dst, size, a)) {
            return Result::Fault;
        }
        Alu(Cmp, GetReg(EAX, size), a, size, flags);
        if (flags & Flag::ZF) {
            if (!Set(dst, size, GetReg(regField, size))) {
                return Result::Fault;
            }
        } else {
            // The processor writes the destination back in either case.
            if (!Set(dst, size, a)) {
                return Result::Fault;
            }
            SetReg(EAX, size, a);
        }
        state.eflags = flags;
        return Result::Ok;
    }
    case 0xB6:
    case 0xB7:
    case 0xBE:
    case 0xBF: { // movzx, movsx
        const int size = (op & 1) ? 2 : 1;
        Operand src = DecodeModRm(regField);
        if (!Get(src, size, a)) {
            return Result::Fault;
        }
        if (op >= 0xBE) {
            a = size == 1 ? static_cast<std::uint32_t>(static_cast<std::int8_t>(a))
                          : static_cast<std::uint32_t>(static_cast<std::int16_t>(a));
        }
        SetReg(regField, osz, a);
        return Result::Ok;
    }
    case 0xBC:
    case 0xBD: { // bsf, bsr: the destination keeps its value for a zero source
        Operand src = DecodeModRm(regField);
        if (!Get(src, osz, a)) {
            return Result::Fault;
        }
        a &= Mask(osz);
        state.eflags &= ~Flag::ZF;
        if (a == 0) {
            state.eflags |= Flag::ZF;
            return Result::Ok;
        }
        std::uint32_t index = op == 0xBC ? static_cast<std::uint32_t>(__builtin_ctz(a))
                                         : 31u - static_cast<std::uint32_t>(__builtin_clz(a));
        SetReg(regField, osz, index);
        return Result::Ok;
    }
    case 0xC0:
    case 0xC1: { // xadd
        const int size = op == 0xC1 ? osz : 1;
        Operand dst = DecodeModRm(regField);
        if (!Get(dst, size, a)) {
            return Result::Fault;
        }
        b = GetReg(regField, size);
        std::uint32_t sum = Alu(Add, a, b, size, flags);
        if (!Set(dst, size, sum)) {
            return Result::Fault;
        }
        SetReg(regField, size, a);
        state.eflags = flags;
        return Result::Ok;
    }
    case 0xC7: { // cmpxchg8b
        Operand dst = DecodeModRm(regField);
        if (regField != 1 || dst.isReg) {
            return Raise(Status::IllegalInstruction);
        }
        std::uint32_t pair[2];
        if (!ReadBlock(dst.address, pair, 8)) {
            return Result::Fault;
        }
        if (pair[0] == state.reg[EAX] && pair[1] == state.reg[EDX]) {
            std::uint32_t fresh[2] = {state.reg[EBX], state.reg[ECX]};
            if (!WriteBlock(dst.address, fresh, 8)) {
                return Result::Fault;
            }
            state.eflags |= Flag::ZF;
        } else {
            if (!WriteBlock(dst.address, pair, 8)) {
                return Result::Fault;
            }
            state.reg[EAX] = pair[0];
            state.reg[EDX] = pair[1];
            state.eflags &= ~Flag::ZF;
        }
        return Result::Ok;
    }
    case 0xAE: { // fences, the SSE control word
        std::uint8_t modrm = code_[pos_];
        if (modrm >= 0xE8) {
            ++pos_;
            return Result::Ok; // lfence, mfence, sfence
        }
        Operand dst = DecodeModRm(regField);
        if (dst.isReg) {
            return Result::Unsupported;
        }
        if (regField == 2) { // ldmxcsr
            return ReadMem(dst.address, 4, a) ? Result::Ok : Result::Fault;
        }
        if (regField == 3) { // stmxcsr
            return WriteMem(dst.address, 4, 0x1F80) ? Result::Ok : Result::Fault;
        }
        return Result::Unsupported;
    }
    default:
        return MmxSse(op);
    }
}

X86Cpu::Result X86Cpu::MmxSse(std::uint8_t op) {
    std::uint8_t regField;
    const bool xmm = opSize16_ || rep_ == 0xF3;
    switch (op) {
    case 0x77: // emms
        state.fpuTags = 0;
        return Result::Ok;
    case 0x6E: { // movd mm/xmm, r/m32
        Operand src = DecodeModRm(regField);
        std::uint32_t value;
        if (!Get(src, 4, value)) {
            return Result::Fault;
        }
        if (opSize16_) {
            state.xmm[regField][0] = value;
            state.xmm[regField][1] = 0;
        } else {
            state.mmx[regField] = value;
        }
        return Result::Ok;
    }
    case 0x7E: { // movd r/m32, mm/xmm; movq xmm, xmm/m64 (F3)
        Operand dst = DecodeModRm(regField);
        if (rep_ == 0xF3) {
            std::uint64_t value;
            if (dst.isReg) {
                value = state.xmm[dst.reg][0];
            } else if (!ReadBlock(dst.address, &value, 8)) {
                return Result::Fault;
            }
            state.xmm[regField][0] = value;
            state.xmm[regField][1] = 0;
            return Result::Ok;
        }
        std::uint32_t value =
            static_cast<std::uint32_t>(opSize16_ ? state.xmm[regField][0] : state.mmx[regField]);
        return Set(dst, 4, value) ? Result::Ok : Result::Fault;
    }
    case 0x6F:   // movq mm, mm/m64; movdqa/movdqu xmm, xmm/m128
    case 0x10:   // movups xmm, xmm/m128
    case 0x28: { // movaps
        Operand src = DecodeModRm(regField);
        if (op == 0x6F && !xmm) {
            std::uint64_t value;
            if (src.isReg) {
                value = state.mmx[src.reg];
            } else if (!ReadBlock(src.address, &value, 8)) {
                return Result::Fault;
            }
            state.mmx[regField] = value;
            return Result::Ok;
        }
        if ((op == 0x10 || op == 0x28) && rep_ != 0) {
            return Result::Unsupported; // scalar forms
        }
        std::uint64_t value[2];
        if (src.isReg) {
            value[0] = state.xmm[src.reg][0];
            value[1] = state.xmm[src.reg][1];
        } else if (!ReadBlock(src.address, value, 16)) {
            return Result::Fault;
        }
        state.xmm[regField][0] = value[0];
        state.xmm[regField][1] = value[1];
        return Result::Ok;
    }
    case 0x7F:   // movq mm/m64, mm; movdqa/movdqu xmm/m128, xmm
    case 0x11:   // movups
    case 0x29: { // movaps
        Operand dst = DecodeModRm(regField);
        if (op == 0x7F && !xmm) {
            if (dst.isReg) {
                state.mmx[dst.reg] = state.mmx[regField];
                return Result::Ok;
            }
            return WriteBlock(dst.address, &state.mmx[regField], 8) ? Result::Ok : Result::Fault;
        }
        if ((op == 0x11 || op == 0x29) && rep_ != 0) {
            return Result::Unsupported;
        }
        if (dst.isReg) {
            state.xmm[dst.reg][0] = state.xmm[regField][0];
            state.xmm[dst.reg][1] = state.xmm[regField][1];
            return Result::Ok;
        }
        return WriteBlock(dst.address, state.xmm[regField], 16) ? Result::Ok : Result::Fault;
    }
    case 0xD6: { // movq xmm/m64, xmm
        Operand dst = DecodeModRm(regField);
        if (!opSize16_) {
            return Result::Unsupported;
        }
        if (dst.isReg) {
            state.xmm[dst.reg][0] = state.xmm[regField][0];
            state.xmm[dst.reg][1] = 0;
            return Result::Ok;
        }
        return WriteBlock(dst.address, &state.xmm[regField][0], 8) ? Result::Ok : Result::Fault;
    }
    case 0xEF:   // pxor
    case 0x57: { // xorps
        Operand src = DecodeModRm(regField);
        if (op == 0xEF && !opSize16_) {
            std::uint64_t value;
            if (src.isReg) {
                value = state.mmx[src.reg];
            } else if (!ReadBlock(src.address, &value, 8)) {
                return Result::Fault;
            }
            state.mmx[regField] ^= value;
            return Result::Ok;
        }
        std::uint64_t value[2];
        if (src.isReg) {
            value[0] = state.xmm[src.reg][0];
            value[1] = state.xmm[src.reg][1];
        } else if (!ReadBlock(src.address, value, 16)) {
            return Result::Fault;
        }
        state.xmm[regField][0] ^= value[0];
        state.xmm[regField][1] ^= value[1];
        return Result::Ok;
    }
    default:
        return Result::Unsupported;
    }
}

} // namespace Quorin::Emu
