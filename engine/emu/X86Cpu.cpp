#include "emu/X86Cpu.h"

#include "emu/X86Bits.h"

#include <cmath>
#include <cstring>

namespace Quorin::Emu {

namespace {

constexpr std::uint32_t Mask(int size) {
    return size == 4 ? 0xFFFFFFFFu : size == 2 ? 0xFFFFu : 0xFFu;
}
constexpr std::uint32_t SignBit(int size) {
    return 1u << (size * 8 - 1);
}
constexpr std::int32_t SignExtend(std::uint32_t value, int size) {
    return size == 4   ? static_cast<std::int32_t>(value)
           : size == 2 ? static_cast<std::int16_t>(value)
                       : static_cast<std::int8_t>(value);
}

using Bits::Parity;

} // namespace

// ---------------------------------------------------------------------------------------
// Registers, operands, memory

bool X86Cpu::ReadBlock(std::uint32_t address, void* out, std::uint32_t size) {
    if (memory_.Read(address, out, size)) {
        return true;
    }
    // The first byte that cannot be read is the one reported.
    std::uint32_t at = address;
    std::uint8_t probe;
    for (std::uint32_t i = 0; i < size && memory_.Read(at, &probe, 1); ++i) {
        ++at;
    }
    fault_ = FaultInfo{Status::AccessViolation, at, false};
    return false;
}

bool X86Cpu::WriteBlock(std::uint32_t address, const void* in, std::uint32_t size) {
    if (memory_.Write(address, in, size)) {
        return true;
    }
    std::uint32_t at = address;
    for (std::uint32_t i = 0; i < size; ++i, ++at) {
        if (!memory_.IsMapped(at, 1)) {
            break;
        }
        std::uint8_t probe;
        memory_.Peek(at, &probe, 1);
        if (!memory_.Poke(at, &probe, 1) || !memory_.Write(at, &probe, 1)) {
            break;
        }
    }
    fault_ = FaultInfo{Status::AccessViolation, at, true};
    return false;
}

bool X86Cpu::PushSized(std::uint32_t value, int size) {
    std::uint32_t esp = state.reg[ESP] - static_cast<std::uint32_t>(size);
    if (!WriteMem(esp, size, value)) {
        return false;
    }
    state.reg[ESP] = esp;
    return true;
}

bool X86Cpu::PopSized(std::uint32_t& value, int size) {
    if (!ReadMem(state.reg[ESP], size, value)) {
        return false;
    }
    state.reg[ESP] += static_cast<std::uint32_t>(size);
    return true;
}

bool X86Cpu::Pop(std::uint32_t& value) {
    if (!ReadMem(state.reg[ESP], 4, value)) {
        return false;
    }
    state.reg[ESP] += 4;
    return true;
}

X86Cpu::Operand X86Cpu::DecodeModRm(std::uint8_t& regField) {
    std::uint8_t modrm = Fetch8();
    std::uint8_t mod = modrm >> 6;
    regField = (modrm >> 3) & 7;
    std::uint8_t rm = modrm & 7;
    Operand op;
    if (mod == 3) {
        op.isReg = true;
        op.reg = rm;
        return op;
    }
    std::uint32_t address = 0;
    if (rm == 4) {
        std::uint8_t sib = Fetch8();
        std::uint8_t scale = sib >> 6;
        std::uint8_t index = (sib >> 3) & 7;
        std::uint8_t base = sib & 7;
        if (base == 5 && mod == 0) {
            address = Fetch32();
        } else {
            address = state.reg[base];
        }
        if (index != 4) {
            address += state.reg[index] << scale;
        }
    } else if (rm == 5 && mod == 0) {
        address = Fetch32();
    } else {
        address = state.reg[rm];
    }
    if (mod == 1) {
        address += static_cast<std::uint32_t>(static_cast<std::int8_t>(Fetch8()));
    } else if (mod == 2) {
        address += Fetch32();
    }
    op.address = address + segmentBase_;
    return op;
}

// ---------------------------------------------------------------------------------------
// Flags and arithmetic

std::uint32_t X86Cpu::SzpFlags(std::uint32_t result, int size) const {
    result &= Mask(size);
    std::uint32_t flags = Parity.flag[result & 0xFF];
    if (result == 0) {
        flags |= Flag::ZF;
    }
    if (result & SignBit(size)) {
        flags |= Flag::SF;
    }
    return flags;
}

std::uint32_t X86Cpu::Alu(int operation, std::uint32_t a, std::uint32_t b, int size,
                          std::uint32_t& flags) const {
    const std::uint32_t mask = Mask(size), sign = SignBit(size);
    a &= mask;
    b &= mask;
    std::uint32_t result = 0, cf = 0, of = 0, af = 0;
    switch (operation) {
    case Add:
    case Adc: {
        std::uint64_t carry = operation == Adc ? (state.eflags & Flag::CF) : 0;
        std::uint64_t wide = std::uint64_t{a} + b + carry;
        result = static_cast<std::uint32_t>(wide) & mask;
        cf = wide > mask;
        of = ((a ^ result) & (b ^ result) & sign) != 0;
        af = (a ^ b ^ result) & 0x10;
        break;
    }
    case Sub:
    case Sbb:
    case Cmp: {
        std::uint64_t borrow = operation == Sbb ? (state.eflags & Flag::CF) : 0;
        result = static_cast<std::uint32_t>(std::uint64_t{a} - b - borrow) & mask;
        cf = std::uint64_t{a} < std::uint64_t{b} + borrow;
        of = ((a ^ b) & (a ^ result) & sign) != 0;
        af = (a ^ b ^ result) & 0x10;
        break;
    }
    case Or:
        result = a | b;
        break;
    case And:
        result = a & b;
        break;
    case Xor:
        result = a ^ b;
        break;
    }
    flags = (state.eflags & ~Flag::Arithmetic) | SzpFlags(result, size) | (cf ? Flag::CF : 0) |
            (of ? Flag::OF : 0) | (af ? Flag::AF : 0);
    return result;
}

std::uint32_t X86Cpu::Shift(int operation, std::uint32_t value, std::uint32_t count, int size,
                            std::uint32_t& flags) const {
    const int bits = size * 8;
    const std::uint32_t mask = Mask(size), sign = SignBit(size);
    value &= mask;
    count &= 0x1F;
    flags = state.eflags;
    if (count == 0) {
        return value;
    }
    std::uint32_t result = value;
    std::uint32_t cf = state.eflags & Flag::CF;
    bool setSzp = false;
    std::uint32_t of = 0;
    switch (operation) {
    case 0: { // rol
        std::uint32_t n = count % bits;
        result = n ? ((value << n) | (value >> (bits - n))) & mask : value;
        cf = result & 1;
        of = ((result & sign) != 0) ^ (cf != 0);
        break;
    }
    case 1: { // ror
        std::uint32_t n = count % bits;
        result = n ? ((value >> n) | (value << (bits - n))) & mask : value;
        cf = (result & sign) != 0;
        of = ((result & sign) != 0) ^ ((result & (sign >> 1)) != 0);
        break;
    }
    case 2:   // rcl
    case 3: { // rcr
        std::uint32_t n = size == 4 ? count : count % (bits + 1);
        std::uint64_t wide = value | (std::uint64_t{cf ? 1u : 0u} << bits);
        const std::uint64_t wideMask = (std::uint64_t{1} << (bits + 1)) - 1;
        if (operation == 3) {
            of = ((value & sign) != 0) ^ (cf != 0);
        }
        if (n) {
            if (operation == 2) {
                wide = ((wide << n) | (wide >> (bits + 1 - n))) & wideMask;
            } else {
                wide = ((wide >> n) | (wide << (bits + 1 - n))) & wideMask;
            }
        }
        result = static_cast<std::uint32_t>(wide) & mask;
        cf = static_cast<std::uint32_t>(wide >> bits) & 1;
        if (operation == 2) {
            of = ((result & sign) != 0) ^ (cf != 0);
        }
        break;
    }
    case 4:
    case 6: { // shl, sal
        std::uint64_t wide = std::uint64_t{value} << count;
        result = static_cast<std::uint32_t>(wide) & mask;
        cf = static_cast<std::uint32_t>(wide >> bits) & 1;
        of = ((result & sign) != 0) ^ (cf != 0);
        setSzp = true;
        break;
    }
    case 5: // shr
        result = count >= 32 ? 0 : value >> count;
        cf = count <= static_cast<std::uint32_t>(bits) ? (value >> (count - 1)) & 1 : 0;
        of = (value & sign) != 0;
        setSzp = true;
        break;
    case 7: { // sar
        std::int32_t extended = SignExtend(value, size);
        std::uint32_t n = count > 31 ? 31 : count;
        result = static_cast<std::uint32_t>(extended >> n) & mask;
        cf = static_cast<std::uint32_t>(extended >> (count - 1 > 31 ? 31 : count - 1)) & 1;
        of = 0;
        setSzp = true;
        break;
    }
    }
    flags &= ~(Flag::CF | Flag::OF);
    flags |= (cf ? Flag::CF : 0) | (of ? Flag::OF : 0);
    if (setSzp) {
        flags = (flags & ~(Flag::SF | Flag::ZF | Flag::PF | Flag::AF)) | SzpFlags(result, size);
    }
    return result;
}

bool X86Cpu::Condition(std::uint8_t cc) const {
    const std::uint32_t f = state.eflags;
    bool result = false;
    switch (cc >> 1) {
    case 0:
        result = f & Flag::OF;
        break;
    case 1:
        result = f & Flag::CF;
        break;
    case 2:
        result = f & Flag::ZF;
        break;
    case 3:
        result = (f & Flag::CF) || (f & Flag::ZF);
        break;
    case 4:
        result = f & Flag::SF;
        break;
    case 5:
        result = f & Flag::PF;
        break;
    case 6:
        result = ((f & Flag::SF) != 0) != ((f & Flag::OF) != 0);
        break;
    case 7:
        result = (f & Flag::ZF) || (((f & Flag::SF) != 0) != ((f & Flag::OF) != 0));
        break;
    }
    return (cc & 1) ? !result : result;
}

X86Cpu::Result X86Cpu::Divide(std::uint64_t dividend, std::uint32_t divisor, int size,
                              bool isSigned, std::uint32_t& quotient, std::uint32_t& remainder) {
    if ((divisor & Mask(size)) == 0) {
        return Raise(Status::DivideByZero);
    }
    const int bits = size * 8;
    if (isSigned) {
        std::int64_t n;
        if (size == 4) {
            n = static_cast<std::int64_t>(dividend);
        } else {
            // Sign-extend the double-width dividend.
            std::uint64_t wide = dividend & ((std::uint64_t{1} << (2 * bits)) - 1);
            std::uint64_t top = std::uint64_t{1} << (2 * bits - 1);
            n = static_cast<std::int64_t>((wide ^ top) - top);
        }
        std::int64_t d = SignExtend(divisor, size);
        if (n == INT64_MIN && d == -1) {
            return Raise(Status::IntegerOverflow);
        }
        std::int64_t q = n / d, r = n % d;
        std::int64_t limit = std::int64_t{1} << (bits - 1);
        if (q >= limit || q < -limit) {
            return Raise(Status::IntegerOverflow);
        }
        quotient = static_cast<std::uint32_t>(q) & Mask(size);
        remainder = static_cast<std::uint32_t>(r) & Mask(size);
    } else {
        std::uint64_t d = divisor & Mask(size);
        std::uint64_t q = dividend / d;
        if (q > Mask(size)) {
            return Raise(Status::IntegerOverflow);
        }
        quotient = static_cast<std::uint32_t>(q);
        remainder = static_cast<std::uint32_t>(dividend % d);
    }
    return Result::Ok;
}

X86Cpu::Result X86Cpu::Group3(const Operand& op, std::uint8_t sub, int size) {
    std::uint32_t value;
    if (sub <= 1) { // test r/m, imm
        std::uint32_t imm = FetchImm(size);
        if (!Get(op, size, value)) {
            return Result::Fault;
        }
        std::uint32_t flags;
        Alu(And, value, imm, size, flags);
        state.eflags = flags;
        return Result::Ok;
    }
    if (!Get(op, size, value)) {
        return Result::Fault;
    }
    const std::uint32_t mask = Mask(size);
    std::uint32_t flags = state.eflags;
    switch (sub) {
    case 2: // not
        return Set(op, size, ~value) ? Result::Ok : Result::Fault;
    case 3: { // neg
        std::uint32_t result = Alu(Sub, 0, value, size, flags);
        if (!Set(op, size, result)) {
            return Result::Fault;
        }
        state.eflags = flags;
        return Result::Ok;
    }
    case 4:   // mul
    case 5: { // imul
        std::uint32_t a = GetReg(EAX, size);
        bool overflow;
        if (sub == 4) {
            std::uint64_t product = std::uint64_t{a} * value;
            if (size == 1) {
                SetReg(EAX, 2, static_cast<std::uint32_t>(product));
            } else {
                SetReg(EAX, size, static_cast<std::uint32_t>(product));
                SetReg(EDX, size, static_cast<std::uint32_t>(product >> (size * 8)));
            }
            overflow = (product >> (size * 8)) != 0;
        } else {
            std::int64_t product = std::int64_t{SignExtend(a, size)} * SignExtend(value, size);
            if (size == 1) {
                SetReg(EAX, 2, static_cast<std::uint32_t>(product));
            } else {
                SetReg(EAX, size, static_cast<std::uint32_t>(product));
                SetReg(EDX, size, static_cast<std::uint32_t>(product >> (size * 8)));
            }
            overflow = product != SignExtend(static_cast<std::uint32_t>(product) & mask, size);
        }
        flags &= ~(Flag::CF | Flag::OF);
        if (overflow) {
            flags |= Flag::CF | Flag::OF;
        }
        state.eflags = flags;
        return Result::Ok;
    }
    default: { // div, idiv
        std::uint64_t dividend;
        if (size == 1) {
            dividend = GetReg(EAX, 2);
        } else {
            dividend = (std::uint64_t{GetReg(EDX, size)} << (size * 8)) | GetReg(EAX, size);
        }
        std::uint32_t quotient, remainder;
        Result result = Divide(dividend, value, size, sub == 7, quotient, remainder);
        if (result != Result::Ok) {
            return result;
        }
        if (size == 1) {
            SetReg(EAX, 2, (quotient & 0xFF) | ((remainder & 0xFF) << 8));
        } else {
            SetReg(EAX, size, quotient);
            SetReg(EDX, size, remainder);
        }
        return Result::Ok;
    }
    }
}

void X86Cpu::MultiplyInto(std::uint8_t reg, std::uint32_t a, std::uint32_t b, int size) {
    std::int64_t x = SignExtend(a, size), y = SignExtend(b, size);
    std::int64_t product = x * y;
    std::uint32_t result = static_cast<std::uint32_t>(product);
    SetReg(reg, size, result);
    state.eflags &= ~(Flag::CF | Flag::OF);
    if (product != SignExtend(result & Mask(size), size)) {
        state.eflags |= Flag::CF | Flag::OF;
    }
}

X86Cpu::Result X86Cpu::BitTest(std::uint8_t sub, const Operand& op, std::uint32_t bit,
                               bool bitFromReg, int size) {
    const int bits = size * 8;
    Operand target = op;
    if (!op.isReg && bitFromReg) {
        // A register bit offset reaches any byte around the operand.
        std::int32_t offset = SignExtend(bit, size);
        std::int32_t units = offset >= 0 ? offset / bits : -((-offset + bits - 1) / bits);
        target.address += static_cast<std::uint32_t>(units * size);
        bit = static_cast<std::uint32_t>(offset - units * bits);
    } else {
        bit &= static_cast<std::uint32_t>(bits - 1);
    }
    std::uint32_t value;
    if (!Get(target, size, value)) {
        return Result::Fault;
    }
    bool set = (value >> bit) & 1;
    std::uint32_t result = value;
    switch (sub) {
    case 5:
        result |= 1u << bit;
        break;
    case 6:
        result &= ~(1u << bit);
        break;
    case 7:
        result ^= 1u << bit;
        break;
    default:
        break;
    }
    if (sub != 4 && !Set(target, size, result)) {
        return Result::Fault;
    }
    state.eflags = (state.eflags & ~Flag::CF) | (set ? Flag::CF : 0);
    return Result::Ok;
}

// ---------------------------------------------------------------------------------------
// String instructions

X86Cpu::Result X86Cpu::StringOp(std::uint8_t op, int size) {
    std::uint64_t& repetitions = stringRepetitions_;
    const std::uint32_t step = (state.eflags & Flag::DF) ? static_cast<std::uint32_t>(-size)
                                                         : static_cast<std::uint32_t>(size);
    const bool repeated = rep_ != 0;
    const bool compares = op == 0xA6 || op == 0xA7 || op == 0xAE || op == 0xAF;
    const std::uint32_t source = segmentBase_;
    for (;;) {
        if (repeated) {
            if (state.reg[ECX] == 0) {
                return Result::Ok;
            }
            if (repetitions >= repBudget_) {
                // Out of budget: resume this instruction later.
                Jump(start_);
                return Result::Ok;
            }
        }
        ++repetitions;
        std::uint32_t value, other, flags;
        switch (op) {
        case 0xA4:
        case 0xA5: // movs
            if (!ReadMem(source + state.reg[ESI], size, value) ||
                !WriteMem(state.reg[EDI], size, value)) {
                return Result::Fault;
            }
            state.reg[ESI] += step;
            state.reg[EDI] += step;
            break;
        case 0xA6:
        case 0xA7: // cmps
            if (!ReadMem(source + state.reg[ESI], size, value) ||
                !ReadMem(state.reg[EDI], size, other)) {
                return Result::Fault;
            }
            Alu(Cmp, value, other, size, flags);
            state.eflags = flags;
            state.reg[ESI] += step;
            state.reg[EDI] += step;
            break;
        case 0xAA:
        case 0xAB: // stos
            if (!WriteMem(state.reg[EDI], size, GetReg(EAX, size))) {
                return Result::Fault;
            }
            state.reg[EDI] += step;
            break;
        case 0xAC:
        case 0xAD: // lods
            if (!ReadMem(source + state.reg[ESI], size, value)) {
                return Result::Fault;
            }
            SetReg(EAX, size, value);
            state.reg[ESI] += step;
            break;
        default: // scas
            if (!ReadMem(state.reg[EDI], size, other)) {
                return Result::Fault;
            }
            Alu(Cmp, GetReg(EAX, size), other, size, flags);
            state.eflags = flags;
            state.reg[EDI] += step;
            break;
        }
        if (!repeated) {
            return Result::Ok;
        }
        --state.reg[ECX];
        if (compares) {
            bool zero = state.eflags & Flag::ZF;
            if ((rep_ == 0xF3 && !zero) || (rep_ == 0xF2 && zero)) {
                return Result::Ok;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// The loop

bool X86Cpu::StepOne(std::uint64_t budget, std::uint64_t& executed, Stop& stop) {
    const std::uint32_t eip = state.eip;
    const std::uint32_t pageNumber = eip >> GuestMemory::PageShift;
    if (pageNumber != fetchPageNumber_ || memory_.Generation() != fetchGeneration_) {
        fetchPage_ = memory_.Find(eip);
        if (!fetchPage_ || !(fetchPage_->access & (AccessExecute | AccessRead))) {
            fetchPageNumber_ = 0xFFFFFFFFu;
            fault_ = FaultInfo{Status::AccessViolation, eip, false};
            stop = Stop::Fault;
            return false;
        }
        fetchPageNumber_ = pageNumber;
        fetchGeneration_ = memory_.Generation();
    }
    const std::uint32_t offset = eip & (GuestMemory::PageSize - 1);
    if (watchWrittenCode && fetchPage_->anyWritten &&
        ((fetchPage_->written[offset >> 3] >> (offset & 7)) & 1)) {
        stop = Stop::WrittenCode;
        return false;
    }
    const std::uint32_t first = GuestMemory::PageSize - offset;
    if (first >= sizeof codeBuffer_) {
        code_ = fetchPage_->bytes + offset;
        available_ = sizeof codeBuffer_;
    } else {
        std::memcpy(codeBuffer_, fetchPage_->bytes + offset, first);
        std::memset(codeBuffer_ + first, 0, sizeof codeBuffer_ - first);
        available_ = first;
        const std::uint8_t* next = memory_.FetchPage(eip + first);
        if (next && eip + first != 0) {
            std::memcpy(codeBuffer_ + first, next, sizeof codeBuffer_ - first);
            available_ = sizeof codeBuffer_;
        }
        code_ = codeBuffer_;
    }
    const bool trap = state.eflags & Flag::TF;
    start_ = eip;
    pos_ = 0;
    fetchFailed_ = false;
    repBudget_ = budget - executed;
    stringRepetitions_ = 0;
    jumped_ = false;
    // Near the end of the mapped code an instruction may run past it: the registers
    // are kept so that the access violation leaves them as they were.
    const bool nearEnd = available_ < sizeof codeBuffer_;
    if (nearEnd) {
        kept_ = state;
    }
    Result result = Step();
    executed += stringRepetitions_ ? stringRepetitions_ : 1;
    ++tsc_;
    if (fetchFailed_) {
        state = kept_;
        state.eip = start_;
        fault_ = FaultInfo{Status::AccessViolation, start_ + available_, false};
        stop = Stop::Fault;
        return false;
    }
    if (result == Result::Fault) {
        state.eip = start_;
        stop = Stop::Fault;
        return false;
    }
    if (result == Result::Unsupported) {
        state.eip = start_;
        stop = Stop::Unsupported;
        return false;
    }
    state.eip = jumped_ ? jumpTarget_ : start_ + pos_;
    if (trap) {
        state.eflags &= ~Flag::TF;
        fault_ = FaultInfo{Status::SingleStep, 0, false};
        stop = Stop::Fault; // eip is the next instruction, as the processor reports
        return false;
    }
    return true;
}

} // namespace Quorin::Emu
