// The one-byte opcode map.
#include "emu/X86Cpu.h"

#include "emu/X86Bits.h"

namespace Quorin::Emu {

namespace {

using Bits::SignExtend16;
using Bits::SignExtend8;

// Selector values a 32-bit program reads: es, cs, ss, ds, fs, gs.
constexpr std::uint16_t SegmentValue[8] = {0x23, 0x1B, 0x23, 0x23, 0x3B, 0x00, 0, 0};

// Flags that popfd can change in user mode.
constexpr std::uint32_t PopfMask = Flag::Arithmetic | Flag::TF | Flag::DF | 0x40000 | Flag::ID;

} // namespace

X86Cpu::Result X86Cpu::Step() {
    opSize16_ = false;
    rep_ = 0;
    segmentBase_ = 0;
    std::uint8_t op = Fetch8();
    for (;; op = Fetch8()) {
        if ((op & 0xE7) != 0x26 && (op & 0xF8) != 0x60 && (op & 0xFC) != 0xF0) {
            break; // not a prefix: the common case
        }
        if (pos_ > 14) {
            return Raise(Status::IllegalInstruction);
        }
        switch (op) {
        case 0x66:
            opSize16_ = true;
            continue;
        case 0xF2:
        case 0xF3:
            rep_ = op;
            continue;
        case 0xF0:
        case 0x26:
        case 0x2E:
        case 0x36:
        case 0x3E:
            continue;
        case 0x64:
            segmentBase_ = state.fsBase;
            continue;
        case 0x65:
            segmentBase_ = 0;
            continue;
        case 0x67: // 16-bit addressing: not used by 32-bit programs
            return Result::Unsupported;
        default:
            break;
        }
        break;
    }
    const int osz = opSize16_ ? 2 : 4;
    std::uint8_t regField;
    std::uint32_t a, b, flags;

    // The eight arithmetic operations in their six forms each.
    if (op < 0x40 && (op & 7) < 6) {
        const int operation = op >> 3;
        const int form = op & 7;
        const int size = (form & 1) ? osz : 1;
        Operand dst, src;
        if (form < 4) {
            Operand rm = DecodeModRm(regField);
            Operand reg;
            reg.isReg = true;
            reg.reg = regField;
            dst = form < 2 ? rm : reg;
            src = form < 2 ? reg : rm;
            if (!Get(src, size, b)) {
                return Result::Fault;
            }
        } else {
            dst.isReg = true;
            dst.reg = EAX;
            b = FetchImm(size);
        }
        if (!Get(dst, size, a)) {
            return Result::Fault;
        }
        std::uint32_t result = Alu(operation, a, b, size, flags);
        if (operation != Cmp && !Set(dst, size, result)) {
            return Result::Fault;
        }
        state.eflags = flags;
        return Result::Ok;
    }

    switch (op) {
    case 0x0F:
        return Execute0F(Fetch8());
    case 0x06:
    case 0x0E:
    case 0x16:
    case 0x1E: // push segment
        return PushSized(SegmentValue[op >> 3], osz) ? Result::Ok : Result::Fault;
    case 0x07:
    case 0x17:
    case 0x1F: // pop segment: the flat selectors are the only ones there are
        if (!PopSized(a, osz)) {
            return Result::Fault;
        }
        return (a & 0xFFFF) == SegmentValue[op >> 3] ? Result::Ok : Result::Unsupported;
    case 0x27:
    case 0x2F: { // daa, das
        std::uint32_t al = state.reg[EAX] & 0xFF, oldAl = al;
        bool oldCf = state.eflags & Flag::CF, cf = false, af = false;
        if ((al & 0xF) > 9 || (state.eflags & Flag::AF)) {
            if (op == 0x27) {
                cf = oldCf || al + 6 > 0xFF;
                al = (al + 6) & 0xFF;
            } else {
                cf = oldCf || al < 6;
                al = (al - 6) & 0xFF;
            }
            af = true;
        }
        if (oldAl > 0x99 || oldCf) {
            al = (op == 0x27 ? al + 0x60 : al - 0x60) & 0xFF;
            cf = true;
        }
        SetReg(EAX, 1, al);
        state.eflags = (state.eflags & ~Flag::Arithmetic) | SzpFlags(al, 1) | (cf ? Flag::CF : 0) |
                       (af ? Flag::AF : 0);
        return Result::Ok;
    }
    case 0x37:
    case 0x3F: { // aaa, aas
        bool adjust = (state.reg[EAX] & 0xF) > 9 || (state.eflags & Flag::AF);
        std::uint32_t ax = state.reg[EAX] & 0xFFFF;
        if (adjust) {
            if (op == 0x37) {
                ax = (ax + 0x106) & 0xFFFF;
            } else {
                ax = (ax - 6) & 0xFFFF; // the borrow reaches ah, which then drops by one more
                ax = (ax & 0xFF) | ((((ax >> 8) - 1) & 0xFF) << 8);
            }
        }
        ax &= 0xFF0F;
        SetReg(EAX, 2, ax);
        state.eflags &= ~(Flag::CF | Flag::AF);
        if (adjust) {
            state.eflags |= Flag::CF | Flag::AF;
        }
        return Result::Ok;
    }
    default:
        break;
    }

    if (op >= 0x40 && op <= 0x4F) { // inc, dec
        std::uint8_t r = op & 7;
        std::uint32_t result = Alu(op < 0x48 ? Add : Sub, GetReg(r, osz), 1, osz, flags);
        SetReg(r, osz, result);
        state.eflags = (flags & ~Flag::CF) | (state.eflags & Flag::CF);
        return Result::Ok;
    }
    if (op >= 0x50 && op <= 0x57) {
        return PushSized(GetReg(op & 7, osz), osz) ? Result::Ok : Result::Fault;
    }
    if (op >= 0x58 && op <= 0x5F) {
        if (!PopSized(a, osz)) {
            return Result::Fault;
        }
        SetReg(op & 7, osz, a);
        return Result::Ok;
    }
    if (op >= 0x70 && op <= 0x7F) {
        std::uint32_t displacement = SignExtend8(Fetch8());
        if (Condition(op & 0xF)) {
            Jump(start_ + pos_ + displacement);
        }
        return Result::Ok;
    }
    if (op >= 0x91 && op <= 0x97) {
        std::uint8_t r = op & 7;
        a = GetReg(r, osz);
        SetReg(r, osz, GetReg(EAX, osz));
        SetReg(EAX, osz, a);
        return Result::Ok;
    }
    if (op >= 0xB0 && op <= 0xB7) {
        SetReg(op & 7, 1, Fetch8());
        return Result::Ok;
    }
    if (op >= 0xB8 && op <= 0xBF) {
        SetReg(op & 7, osz, FetchImm(osz));
        return Result::Ok;
    }
    if (op >= 0xD8 && op <= 0xDF) {
        return ExecuteFpu(op);
    }

    switch (op) {
    case 0x60: { // pushad
        std::uint32_t esp = state.reg[ESP];
        std::uint32_t values[8];
        for (int i = 0; i < 8; ++i) {
            values[7 - i] = i == ESP ? esp : GetReg(static_cast<std::uint8_t>(i), osz);
        }
        if (osz == 2) {
            std::uint16_t words[8];
            for (int i = 0; i < 8; ++i) {
                words[i] = static_cast<std::uint16_t>(values[i]);
            }
            if (!WriteBlock(esp - 16, words, sizeof words)) {
                return Result::Fault;
            }
        } else if (!WriteBlock(esp - 32, values, sizeof values)) {
            return Result::Fault;
        }
        state.reg[ESP] = esp - 8 * static_cast<std::uint32_t>(osz);
        return Result::Ok;
    }
    case 0x61: { // popad
        std::uint32_t values[8] = {};
        if (osz == 2) {
            std::uint16_t words[8];
            if (!ReadBlock(state.reg[ESP], words, sizeof words)) {
                return Result::Fault;
            }
            for (int i = 0; i < 8; ++i) {
                values[i] = words[i];
            }
        } else if (!ReadBlock(state.reg[ESP], values, sizeof values)) {
            return Result::Fault;
        }
        for (int i = 0; i < 8; ++i) {
            if (i != ESP) {
                SetReg(static_cast<std::uint8_t>(i), osz, values[7 - i]);
            }
        }
        state.reg[ESP] += 8 * static_cast<std::uint32_t>(osz);
        return Result::Ok;
    }
    case 0x68:
        return PushSized(FetchImm(osz), osz) ? Result::Ok : Result::Fault;
    case 0x6A:
        return PushSized(SignExtend8(Fetch8()), osz) ? Result::Ok : Result::Fault;
    case 0x69:
    case 0x6B: { // imul r, r/m, imm
        Operand src = DecodeModRm(regField);
        std::uint32_t imm = op == 0x69 ? FetchImm(osz) : SignExtend8(Fetch8());
        if (!Get(src, osz, a)) {
            return Result::Fault;
        }
        MultiplyInto(regField, a, imm, osz);
        return Result::Ok;
    }
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF:
    case 0xF4:
    case 0xFA:
    case 0xFB: // in, out, hlt, cli, sti: not for user mode
        return Raise(Status::PrivilegedInstruction);
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83: { // group 1
        const int size = op == 0x81 || op == 0x83 ? osz : 1;
        Operand dst = DecodeModRm(regField);
        b = op == 0x81 ? FetchImm(osz) : op == 0x83 ? SignExtend8(Fetch8()) : Fetch8();
        if (!Get(dst, size, a)) {
            return Result::Fault;
        }
        std::uint32_t result = Alu(regField, a, b, size, flags);
        if (regField != Cmp && !Set(dst, size, result)) {
            return Result::Fault;
        }
        state.eflags = flags;
        return Result::Ok;
    }
    case 0x84:
    case 0x85: { // test
        const int size = op == 0x85 ? osz : 1;
        Operand dst = DecodeModRm(regField);
        if (!Get(dst, size, a)) {
            return Result::Fault;
        }
        Alu(And, a, GetReg(regField, size), size, flags);
        state.eflags = flags;
        return Result::Ok;
    }
    case 0x86:
    case 0x87: { // xchg
        const int size = op == 0x87 ? osz : 1;
        Operand dst = DecodeModRm(regField);
        if (!Get(dst, size, a) || !Set(dst, size, GetReg(regField, size))) {
            return Result::Fault;
        }
        SetReg(regField, size, a);
        return Result::Ok;
    }
    case 0x88:
    case 0x89: { // mov r/m, r
        const int size = op == 0x89 ? osz : 1;
        Operand dst = DecodeModRm(regField);
        return Set(dst, size, GetReg(regField, size)) ? Result::Ok : Result::Fault;
    }
    case 0x8A:
    case 0x8B: { // mov r, r/m
        const int size = op == 0x8B ? osz : 1;
        Operand src = DecodeModRm(regField);
        if (!Get(src, size, a)) {
            return Result::Fault;
        }
        SetReg(regField, size, a);
        return Result::Ok;
    }
    case 0x8C: { // mov r/m, sreg
        Operand dst = DecodeModRm(regField);
        if (regField > 5) {
            return Raise(Status::IllegalInstruction);
        }
        return Set(dst, dst.isReg ? osz : 2, SegmentValue[regField]) ? Result::Ok : Result::Fault;
    }
    case 0x8D: { // lea
        std::uint32_t base = segmentBase_;
        segmentBase_ = 0;
        Operand src = DecodeModRm(regField);
        segmentBase_ = base;
        if (src.isReg) {
            return Raise(Status::IllegalInstruction);
        }
        SetReg(regField, osz, src.address);
        return Result::Ok;
    }
    case 0x8E: { // mov sreg, r/m: only the flat selectors
        Operand src = DecodeModRm(regField);
        if (!Get(src, 2, a)) {
            return Result::Fault;
        }
        if (regField == 1 || regField > 5) {
            return Raise(Status::IllegalInstruction);
        }
        return (a & 0xFFFF) == SegmentValue[regField] ? Result::Ok : Result::Unsupported;
    }
    case 0x8F: { // pop r/m: the address is taken with esp already past the value
        std::uint32_t esp = state.reg[ESP];
        if (!ReadMem(esp, osz, a)) {
            return Result::Fault;
        }
        state.reg[ESP] = esp + static_cast<std::uint32_t>(osz);
        Operand dst = DecodeModRm(regField);
        if (!Set(dst, osz, a)) {
            state.reg[ESP] = esp;
            return Result::Fault;
        }
        return Result::Ok;
    }
    case 0x90: // nop, pause
        return Result::Ok;
    case 0x98: // cwde, cbw
        if (osz == 2) {
            SetReg(EAX, 2, SignExtend8(state.reg[EAX]));
        } else {
            state.reg[EAX] = SignExtend16(state.reg[EAX]);
        }
        return Result::Ok;
    case 0x99: // cdq, cwd
        if (osz == 2) {
            SetReg(EDX, 2, (state.reg[EAX] & 0x8000) ? 0xFFFF : 0);
        } else {
            state.reg[EDX] = (state.reg[EAX] & 0x80000000u) ? 0xFFFFFFFFu : 0;
        }
        return Result::Ok;
    case 0x9B: // fwait
        return Result::Ok;
    case 0x9C: // pushfd: the trap and resume flags read as clear
        return PushSized(state.eflags & ~(Flag::TF | 0x10000u), osz) ? Result::Ok : Result::Fault;
    case 0x9D: { // popfd
        if (!PopSized(a, osz)) {
            return Result::Fault;
        }
        std::uint32_t mask = osz == 2 ? (PopfMask & 0xFFFF) : PopfMask;
        state.eflags = (state.eflags & ~mask) | (a & mask) | 2;
        return Result::Ok;
    }
    case 0x9E: { // sahf
        std::uint32_t mask = Flag::SF | Flag::ZF | Flag::AF | Flag::PF | Flag::CF;
        state.eflags = (state.eflags & ~mask) | ((state.reg[EAX] >> 8) & mask);
        return Result::Ok;
    }
    case 0x9F:                                   // lahf
        SetReg(4, 1, (state.eflags & 0xD5) | 2); // ah
        return Result::Ok;
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3: { // mov with an absolute offset
        const int size = (op & 1) ? osz : 1;
        std::uint32_t address = Fetch32() + segmentBase_;
        if (op < 0xA2) {
            if (!ReadMem(address, size, a)) {
                return Result::Fault;
            }
            SetReg(EAX, size, a);
            return Result::Ok;
        }
        return WriteMem(address, size, GetReg(EAX, size)) ? Result::Ok : Result::Fault;
    }
    case 0xA4:
    case 0xA6:
    case 0xAA:
    case 0xAC:
    case 0xAE:
        return StringOp(op, 1);
    case 0xA5:
    case 0xA7:
    case 0xAB:
    case 0xAD:
    case 0xAF:
        return StringOp(op, osz);
    case 0xA8:
    case 0xA9: { // test eax, imm
        const int size = op == 0xA9 ? osz : 1;
        Alu(And, GetReg(EAX, size), FetchImm(size), size, flags);
        state.eflags = flags;
        return Result::Ok;
    }
    case 0xC0:
    case 0xC1:
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3: { // group 2
        const int size = (op & 1) ? osz : 1;
        Operand dst = DecodeModRm(regField);
        std::uint32_t count = op <= 0xC1 ? Fetch8() : op <= 0xD1 ? 1 : state.reg[ECX] & 0xFF;
        if (!Get(dst, size, a)) {
            return Result::Fault;
        }
        std::uint32_t result = Shift(regField, a, count, size, flags);
        if (!Set(dst, size, result)) {
            return Result::Fault;
        }
        state.eflags = flags;
        return Result::Ok;
    }
    case 0xC2:
    case 0xC3: { // ret
        std::uint32_t release = op == 0xC2 ? Fetch16() : 0;
        if (opSize16_) {
            return Result::Unsupported;
        }
        if (!Pop(a)) {
            return Result::Fault;
        }
        state.reg[ESP] += release;
        Jump(a);
        return Result::Ok;
    }
    case 0xC6:
    case 0xC7: { // mov r/m, imm
        const int size = op == 0xC7 ? osz : 1;
        Operand dst = DecodeModRm(regField);
        std::uint32_t imm = FetchImm(size);
        if (regField != 0) {
            return Raise(Status::IllegalInstruction);
        }
        return Set(dst, size, imm) ? Result::Ok : Result::Fault;
    }
    case 0xC8: { // enter
        std::uint32_t frame = Fetch16();
        std::uint32_t level = Fetch8() & 31;
        if (opSize16_) {
            return Result::Unsupported;
        }
        std::uint32_t esp = state.reg[ESP], ebp = state.reg[EBP];
        if (!WriteMem(esp - 4, 4, ebp)) {
            return Result::Fault;
        }
        esp -= 4;
        std::uint32_t frameTemp = esp;
        for (std::uint32_t i = 1; i < level; ++i) {
            ebp -= 4;
            if (!ReadMem(ebp, 4, a) || !WriteMem(esp - 4, 4, a)) {
                return Result::Fault;
            }
            esp -= 4;
        }
        if (level > 0) {
            if (!WriteMem(esp - 4, 4, frameTemp)) {
                return Result::Fault;
            }
            esp -= 4;
        }
        state.reg[EBP] = frameTemp;
        state.reg[ESP] = esp - frame;
        return Result::Ok;
    }
    case 0xC9: { // leave
        if (!ReadMem(state.reg[EBP], osz, a)) {
            return Result::Fault;
        }
        state.reg[ESP] = state.reg[EBP] + static_cast<std::uint32_t>(osz);
        SetReg(EBP, osz, a);
        return Result::Ok;
    }
    case 0xCC: // int3
        return Raise(Status::Breakpoint);
    case 0xCD: { // int n
        std::uint8_t vector = Fetch8();
        if (vector == 3) {
            return Raise(Status::Breakpoint);
        }
        return Result::Unsupported; // a system call
    }
    case 0xCE: // into
        if (state.eflags & Flag::OF) {
            Jump(start_ + pos_);
            return Raise(Status::IntegerOverflow);
        }
        return Result::Ok;
    case 0xD4: { // aam
        std::uint32_t base = Fetch8();
        if (base == 0) {
            return Raise(Status::DivideByZero);
        }
        std::uint32_t al = state.reg[EAX] & 0xFF;
        SetReg(EAX, 2, ((al / base) << 8) | (al % base));
        state.eflags = (state.eflags & ~Flag::Arithmetic) | SzpFlags(al % base, 1);
        return Result::Ok;
    }
    case 0xD5: { // aad
        std::uint32_t base = Fetch8();
        std::uint32_t al = state.reg[EAX] & 0xFF, ah = (state.reg[EAX] >> 8) & 0xFF;
        std::uint32_t result = Alu(Add, al, ah * base, 1, flags);
        SetReg(EAX, 2, result & 0xFF);
        state.eflags = flags;
        return Result::Ok;
    }
    case 0xD6: // salc
        SetReg(EAX, 1, (state.eflags & Flag::CF) ? 0xFF : 0);
        return Result::Ok;
    case 0xD7: { // xlat
        std::uint32_t address = state.reg[EBX] + (state.reg[EAX] & 0xFF) + segmentBase_;
        if (!ReadMem(address, 1, a)) {
            return Result::Fault;
        }
        SetReg(EAX, 1, a);
        return Result::Ok;
    }
    case 0xE0:
    case 0xE1:
    case 0xE2: { // loopne, loope, loop
        std::uint32_t displacement = SignExtend8(Fetch8());
        std::uint32_t ecx = state.reg[ECX] - 1;
        state.reg[ECX] = ecx;
        bool zero = state.eflags & Flag::ZF;
        bool taken = ecx != 0 && (op == 0xE2 || (op == 0xE1 ? zero : !zero));
        if (taken) {
            Jump(start_ + pos_ + displacement);
        }
        return Result::Ok;
    }
    case 0xE3: { // jecxz
        std::uint32_t displacement = SignExtend8(Fetch8());
        if (state.reg[ECX] == 0) {
            Jump(start_ + pos_ + displacement);
        }
        return Result::Ok;
    }
    case 0xE8: { // call
        std::uint32_t displacement = Fetch32();
        if (opSize16_) {
            return Result::Unsupported;
        }
        std::uint32_t next = start_ + pos_;
        if (!Push(next)) {
            return Result::Fault;
        }
        Jump(next + displacement);
        return Result::Ok;
    }
    case 0xE9: {
        std::uint32_t displacement = Fetch32();
        if (opSize16_) {
            return Result::Unsupported;
        }
        Jump(start_ + pos_ + displacement);
        return Result::Ok;
    }
    case 0xEB: {
        std::uint32_t displacement = SignExtend8(Fetch8());
        Jump(start_ + pos_ + displacement);
        return Result::Ok;
    }
    case 0xF1: // icebp
        Jump(start_ + pos_);
        return Raise(Status::SingleStep);
    case 0xF5:
        state.eflags ^= Flag::CF;
        return Result::Ok;
    case 0xF6:
    case 0xF7: {
        Operand dst = DecodeModRm(regField);
        return Group3(dst, regField, op == 0xF7 ? osz : 1);
    }
    case 0xF8:
        state.eflags &= ~Flag::CF;
        return Result::Ok;
    case 0xF9:
        state.eflags |= Flag::CF;
        return Result::Ok;
    case 0xFC:
        state.eflags &= ~Flag::DF;
        return Result::Ok;
    case 0xFD:
        state.eflags |= Flag::DF;
        return Result::Ok;
    case 0xFE:
    case 0xFF: {
        const int size = op == 0xFF ? osz : 1;
        Operand dst = DecodeModRm(regField);
        if (regField <= 1) { // inc, dec
            if (!Get(dst, size, a)) {
                return Result::Fault;
            }
            std::uint32_t result = Alu(regField == 0 ? Add : Sub, a, 1, size, flags);
            if (!Set(dst, size, result)) {
                return Result::Fault;
            }
            state.eflags = (flags & ~Flag::CF) | (state.eflags & Flag::CF);
            return Result::Ok;
        }
        if (op == 0xFE) {
            return Raise(Status::IllegalInstruction);
        }
        switch (regField) {
        case 2: // call r/m
        case 4: // jmp r/m
            if (opSize16_) {
                return Result::Unsupported;
            }
            if (!Get(dst, 4, a)) {
                return Result::Fault;
            }
            if (regField == 2 && !Push(start_ + pos_)) {
                return Result::Fault;
            }
            Jump(a);
            return Result::Ok;
        case 6: // push r/m
            if (!Get(dst, osz, a)) {
                return Result::Fault;
            }
            return PushSized(a, osz) ? Result::Ok : Result::Fault;
        case 7:
            return Raise(Status::IllegalInstruction);
        default: // far call and jump
            return Result::Unsupported;
        }
    }
    default: // far transfers, iret, les/lds, bound, arpl and the like
        return Result::Unsupported;
    }
}

} // namespace Quorin::Emu
