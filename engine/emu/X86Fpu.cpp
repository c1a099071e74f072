// The x87 instructions that stubs use: loads and stores, the constants, basic arithmetic
// and compares, and the environment (fnstenv is how position-independent code finds its
// own address). The registers hold doubles; the rest stops as not carried.
#include "emu/X86Cpu.h"

#include <cmath>
#include <cstring>

namespace Quorin::Emu {

namespace {

constexpr std::uint16_t C0 = 0x0100, C2 = 0x0400, C3 = 0x4000;

} // namespace

X86Cpu::Result X86Cpu::ExecuteFpu(std::uint8_t op) {
    std::uint8_t modrm = code_[pos_];
    const bool isRegForm = (modrm >> 6) == 3;
    const std::uint8_t sub = (modrm >> 3) & 7;
    auto st = [this](int i) -> double& { return state.st[(state.fpuTop + i) & 7]; };
    auto push = [this](double value) {
        state.fpuTop = static_cast<std::uint8_t>((state.fpuTop - 1) & 7);
        state.st[state.fpuTop] = value;
        state.fpuTags |= static_cast<std::uint8_t>(1u << state.fpuTop);
    };
    auto pop = [this]() {
        state.fpuTags &= static_cast<std::uint8_t>(~(1u << state.fpuTop));
        state.fpuTop = static_cast<std::uint8_t>((state.fpuTop + 1) & 7);
    };
    auto compare = [this](double x, double y) {
        std::uint16_t codes = 0;
        if (std::isnan(x) || std::isnan(y)) {
            codes = C0 | C2 | C3;
        } else if (x < y) {
            codes = C0;
        } else if (x == y) {
            codes = C3;
        }
        state.fpuStatus = static_cast<std::uint16_t>((state.fpuStatus & ~(C0 | C2 | C3)) | codes);
    };
    auto arithmetic = [](int operation, double x, double y) {
        switch (operation) {
        case 0:
            return x + y;
        case 1:
            return x * y;
        case 4:
            return x - y;
        case 5:
            return y - x;
        case 6:
            return x / y;
        default:
            return y / x;
        }
    };
    auto status = [this]() -> std::uint16_t {
        return static_cast<std::uint16_t>((state.fpuStatus & ~0x3800) | ((state.fpuTop & 7) << 11));
    };
    const std::uint32_t instruction = start_;

    if (isRegForm) {
        ++pos_;
        const int i = modrm & 7;
        switch (op) {
        case 0xD8: // st(0) op= st(i)
            state.fpuLastEip = instruction;
            if (sub == 2 || sub == 3) {
                compare(st(0), st(i));
                if (sub == 3) {
                    pop();
                }
            } else {
                st(0) = arithmetic(sub, st(0), st(i));
            }
            return Result::Ok;
        case 0xD9:
            if (modrm < 0xC8) { // fld st(i)
                double value = st(i);
                push(value);
            } else if (modrm < 0xD0) { // fxch
                double value = st(0);
                st(0) = st(i);
                st(i) = value;
            } else if (modrm == 0xD0) { // fnop
            } else if (modrm == 0xE0) {
                st(0) = -st(0);
            } else if (modrm == 0xE1) {
                st(0) = std::fabs(st(0));
            } else if (modrm == 0xE4) { // ftst
                compare(st(0), 0.0);
            } else if (modrm >= 0xE8 && modrm <= 0xEE) {
                static const double Constants[7] = {1.0,
                                                    3.321928094887362347870,
                                                    1.442695040888963407360,
                                                    3.141592653589793238463,
                                                    0.301029995663981195214,
                                                    0.693147180559945309417,
                                                    0.0};
                push(Constants[modrm - 0xE8]);
            } else {
                return Result::Unsupported;
            }
            state.fpuLastEip = instruction;
            return Result::Ok;
        case 0xDB:
            if (modrm == 0xE3) { // fninit
                state.fpuControl = 0x037F;
                state.fpuStatus = 0;
                state.fpuTags = 0;
                state.fpuTop = 0;
                state.fpuLastEip = 0;
                return Result::Ok;
            }
            if (modrm == 0xE2) { // fnclex
                state.fpuStatus &= 0x7F00;
                return Result::Ok;
            }
            return Result::Unsupported;
        case 0xDC: // st(i) op= st(0), with the reversed subtractions and divisions
            state.fpuLastEip = instruction;
            if (sub == 2 || sub == 3) {
                compare(st(0), st(i));
                if (sub == 3) {
                    pop();
                }
                return Result::Ok;
            }
            {
                static const int Reversed[8] = {0, 1, 2, 3, 5, 4, 7, 6};
                st(i) = arithmetic(Reversed[sub], st(i), st(0));
            }
            return Result::Ok;
        case 0xDD:
            state.fpuLastEip = instruction;
            if (sub == 0) { // ffree
                state.fpuTags &= static_cast<std::uint8_t>(~(1u << ((state.fpuTop + i) & 7)));
            } else if (sub == 2 || sub == 3) { // fst, fstp st(i)
                st(i) = st(0);
                if (sub == 3) {
                    pop();
                }
            } else if (sub == 4 || sub == 5) { // fucom, fucomp
                compare(st(0), st(i));
                if (sub == 5) {
                    pop();
                }
            } else {
                return Result::Unsupported;
            }
            return Result::Ok;
        case 0xDE: // op and pop
            state.fpuLastEip = instruction;
            if (modrm == 0xD9) { // fcompp
                compare(st(0), st(1));
                pop();
                pop();
                return Result::Ok;
            }
            if (sub == 2 || sub == 3) {
                return Result::Unsupported;
            }
            {
                static const int Reversed[8] = {0, 1, 2, 3, 5, 4, 7, 6};
                st(i) = arithmetic(Reversed[sub], st(i), st(0));
                pop();
            }
            return Result::Ok;
        case 0xDF:
            if (modrm == 0xE0) { // fnstsw ax
                SetReg(EAX, 2, status());
                return Result::Ok;
            }
            return Result::Unsupported;
        default:
            return Result::Unsupported;
        }
    }

    std::uint8_t regField;
    Operand mem = DecodeModRm(regField);
    const std::uint32_t at = mem.address;
    auto load32 = [&](float& value) { return ReadBlock(at, &value, 4); };
    auto load64 = [&](double& value) { return ReadBlock(at, &value, 8); };
    switch (op) {
    case 0xD8:
    case 0xDC: { // st(0) op= m32 / m64
        double value;
        if (op == 0xD8) {
            float single;
            if (!load32(single)) {
                return Result::Fault;
            }
            value = single;
        } else if (!load64(value)) {
            return Result::Fault;
        }
        state.fpuLastEip = instruction;
        if (sub == 2 || sub == 3) {
            compare(st(0), value);
            if (sub == 3) {
                pop();
            }
        } else {
            st(0) = arithmetic(sub, st(0), value);
        }
        return Result::Ok;
    }
    case 0xD9:
        switch (sub) {
        case 0: { // fld m32
            float value;
            if (!load32(value)) {
                return Result::Fault;
            }
            push(value);
            state.fpuLastEip = instruction;
            return Result::Ok;
        }
        case 2:
        case 3: { // fst, fstp m32
            float value = static_cast<float>(st(0));
            if (!WriteBlock(at, &value, 4)) {
                return Result::Fault;
            }
            if (sub == 3) {
                pop();
            }
            state.fpuLastEip = instruction;
            return Result::Ok;
        }
        case 4: { // fldenv
            std::uint32_t environment[7];
            if (!ReadBlock(at, environment, sizeof environment)) {
                return Result::Fault;
            }
            state.fpuControl = static_cast<std::uint16_t>(environment[0]);
            state.fpuStatus = static_cast<std::uint16_t>(environment[1]);
            state.fpuTop = static_cast<std::uint8_t>((environment[1] >> 11) & 7);
            state.fpuLastEip = environment[3];
            return Result::Ok;
        }
        case 5: { // fldcw
            std::uint32_t value;
            if (!ReadMem(at, 2, value)) {
                return Result::Fault;
            }
            state.fpuControl = static_cast<std::uint16_t>(value);
            return Result::Ok;
        }
        case 6: { // fnstenv: the protected-mode 32-bit layout
            std::uint32_t tags = 0;
            for (int i = 0; i < 8; ++i) {
                if (!(state.fpuTags & (1u << i))) {
                    tags |= 3u << (2 * i);
                }
            }
            std::uint32_t environment[7] = {0xFFFF0000u | state.fpuControl,
                                            0xFFFF0000u | status(),
                                            0xFFFF0000u | tags,
                                            state.fpuLastEip,
                                            0x1B,
                                            0,
                                            0xFFFF0000u};
            if (!WriteBlock(at, environment, sizeof environment)) {
                return Result::Fault;
            }
            state.fpuControl |= 0x3F; // every exception masked afterwards
            return Result::Ok;
        }
        case 7: // fnstcw
            return WriteMem(at, 2, state.fpuControl) ? Result::Ok : Result::Fault;
        default:
            return Result::Unsupported;
        }
    case 0xDB:
    case 0xDF: {
        // Integer loads and stores: DB m32 (/0 /2 /3), DF m16 (/0 /2 /3) and m64 (/5 /7).
        const int size = op == 0xDB ? 4 : (sub == 5 || sub == 7) ? 8 : 2;
        if (op == 0xDB && sub > 3) {
            return Result::Unsupported;
        }
        if (op == 0xDF && (sub == 1 || sub == 4 || sub == 6)) {
            return Result::Unsupported;
        }
        state.fpuLastEip = instruction;
        if (sub == 0 || sub == 5) {
            std::int64_t value = 0;
            if (!ReadBlock(at, &value, static_cast<std::uint32_t>(size))) {
                return Result::Fault;
            }
            if (size == 2) {
                value = static_cast<std::int16_t>(value);
            } else if (size == 4) {
                value = static_cast<std::int32_t>(value);
            }
            push(static_cast<double>(value));
            return Result::Ok;
        }
        double rounded = std::nearbyint(st(0));
        std::int64_t value;
        const double limit = size == 8 ? 9223372036854775807.0 : size == 4 ? 2147483647.0 : 32767.0;
        if (std::isnan(rounded) || rounded > limit || rounded < -limit - 1) {
            value = size == 8 ? INT64_MIN : size == 4 ? INT32_MIN : INT16_MIN; // indefinite
        } else {
            value = static_cast<std::int64_t>(rounded);
        }
        if (!WriteBlock(at, &value, static_cast<std::uint32_t>(size))) {
            return Result::Fault;
        }
        if (sub == 3 || sub == 7) {
            pop();
        }
        return Result::Ok;
    }
    case 0xDD:
        switch (sub) {
        case 0: {
            double value;
            if (!load64(value)) {
                return Result::Fault;
            }
            push(value);
            state.fpuLastEip = instruction;
            return Result::Ok;
        }
        case 2:
        case 3: {
            double value = st(0);
            if (!WriteBlock(at, &value, 8)) {
                return Result::Fault;
            }
            if (sub == 3) {
                pop();
            }
            state.fpuLastEip = instruction;
            return Result::Ok;
        }
        case 7: // fnstsw m16
            return WriteMem(at, 2, status()) ? Result::Ok : Result::Fault;
        default:
            return Result::Unsupported;
        }
    default:
        return Result::Unsupported;
    }
}

} // namespace Quorin::Emu
