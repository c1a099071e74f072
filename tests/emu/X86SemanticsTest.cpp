// The interpreter against the processor it runs on: each instruction of the table is run
// natively and in the interpreter from the same registers and flags, over random and edge
// operands, and the registers and the flags the instruction defines must agree. Then
// every opcode byte with random operand bytes, which must end in the interpreter without
// harm.
#include "emu/GuestMemory.h"
#include "emu/X86Cpu.h"

#include "ByteMutator.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Quorin::Emu::GuestMemory;
using Quorin::Emu::Stop;
using Quorin::Emu::X86Cpu;
namespace Flag = Quorin::Emu::Flag;

// eax, ecx, edx, ebx, (esp), ebp, esi, edi, eflags: the layout the native runner uses.
struct Regs {
    std::uint32_t r[8];
    std::uint32_t eflags;
};

} // namespace

extern "C" void tvr_native_run(Regs* regs, const void* code);

// Loads the registers and flags, calls `code` (the instruction and a ret), stores them.
__asm__(".intel_syntax noprefix\n"
        ".text\n"
        ".globl _tvr_native_run\n"
        "_tvr_native_run:\n"
        "  push ebp\n"
        "  push ebx\n"
        "  push esi\n"
        "  push edi\n"
        "  mov eax, [esp+20]\n"
        "  mov ecx, [esp+24]\n"
        "  push eax\n"
        "  push ecx\n"
        "  push dword ptr [eax+32]\n"
        "  popfd\n"
        "  mov ecx, [eax+4]\n"
        "  mov edx, [eax+8]\n"
        "  mov ebx, [eax+12]\n"
        "  mov ebp, [eax+20]\n"
        "  mov esi, [eax+24]\n"
        "  mov edi, [eax+28]\n"
        "  mov eax, [eax+0]\n"
        "  call dword ptr [esp]\n"
        "  push eax\n"
        "  mov eax, [esp+8]\n"
        "  mov [eax+4], ecx\n"
        "  mov [eax+8], edx\n"
        "  mov [eax+12], ebx\n"
        "  mov [eax+20], ebp\n"
        "  mov [eax+24], esi\n"
        "  mov [eax+28], edi\n"
        "  pop ecx\n"
        "  mov [eax+0], ecx\n"
        "  pushfd\n"
        "  pop ecx\n"
        "  mov [eax+32], ecx\n"
        "  add esp, 8\n"
        "  pop edi\n"
        "  pop esi\n"
        "  pop ebx\n"
        "  pop ebp\n"
        "  ret\n"
        ".att_syntax\n");

namespace {

constexpr std::uint32_t All = Flag::Arithmetic;
constexpr std::uint32_t NoAf = All & ~Flag::AF;
constexpr std::uint32_t NoOf = All & ~Flag::OF;
constexpr std::uint32_t Szp = Flag::SF | Flag::ZF | Flag::PF;

enum Need : unsigned {
    None = 0,
    ClUpTo7 = 1,      // a shift count below the operand size of a byte
    ClUpTo15 = 2,     // ... of a word
    EbxNonZero = 4,   // a bit scan's source, a divisor
    UnsignedFits = 8, // edx < ebx, so that div cannot overflow
    SignedFits = 16,  // edx is eax's sign, ebx not 0 or -1
};

struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t definedFlags;
    unsigned needs;
};

std::string B(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"add eax,ebx", B({0x01, 0xD8}), All, None},
        {"adc eax,ebx", B({0x11, 0xD8}), All, None},
        {"sub eax,ebx", B({0x29, 0xD8}), All, None},
        {"sbb eax,ebx", B({0x19, 0xD8}), All, None},
        {"cmp eax,ebx", B({0x39, 0xD8}), All, None},
        {"and eax,ebx", B({0x21, 0xD8}), NoAf, None},
        {"or eax,ebx", B({0x09, 0xD8}), NoAf, None},
        {"xor eax,ebx", B({0x31, 0xD8}), NoAf, None},
        {"test eax,ebx", B({0x85, 0xD8}), NoAf, None},
        {"add al,bl", B({0x00, 0xD8}), All, None},
        {"adc al,ah", B({0x10, 0xE0}), All, None},
        {"sbb bh,cl", B({0x18, 0xCF}), All, None},
        {"add ax,bx", B({0x66, 0x01, 0xD8}), All, None},
        {"sbb ax,bx", B({0x66, 0x19, 0xD8}), All, None},
        {"adc ax,0x1234", B({0x66, 0x15, 0x34, 0x12}), All, None},
        {"sbb al,0x80", B({0x1C, 0x80}), All, None},
        {"add ebx,-3", B({0x83, 0xC3, 0xFD}), All, None},
        {"inc eax", B({0x40}), All, None},
        {"dec ebx", B({0x4B}), All, None},
        {"inc dh", B({0xFE, 0xC6}), All, None},
        {"neg ecx", B({0xF7, 0xD9}), All, None},
        {"not edx", B({0xF7, 0xD2}), All, None},
        {"rol eax,1", B({0xD1, 0xC0}), Flag::CF | Flag::OF, None},
        {"rol eax,cl", B({0xD3, 0xC0}), Flag::CF, None},
        {"ror eax,1", B({0xD1, 0xC8}), Flag::CF | Flag::OF, None},
        {"ror bx,cl", B({0x66, 0xD3, 0xCB}), Flag::CF, ClUpTo15},
        {"rcl eax,1", B({0xD1, 0xD0}), Flag::CF | Flag::OF, None},
        {"rcl eax,cl", B({0xD3, 0xD0}), Flag::CF, None},
        {"rcl al,cl", B({0xD2, 0xD0}), Flag::CF, None},
        {"rcr ebx,1", B({0xD1, 0xDB}), Flag::CF | Flag::OF, None},
        {"rcr bl,cl", B({0xD2, 0xDB}), Flag::CF, None},
        {"shl eax,1", B({0xD1, 0xE0}), NoAf, None},
        {"shl eax,cl", B({0xD3, 0xE0}), Flag::CF | Szp, None},
        {"shl bl,cl", B({0xD2, 0xE3}), Flag::CF | Szp, ClUpTo7},
        {"shr eax,1", B({0xD1, 0xE8}), NoAf, None},
        {"shr edx,cl", B({0xD3, 0xEA}), Flag::CF | Szp, None},
        {"sar eax,1", B({0xD1, 0xF8}), NoAf, None},
        {"sar dh,cl", B({0xD2, 0xFE}), Flag::CF | Szp, ClUpTo7},
        {"sar ebx,7", B({0xC1, 0xFB, 0x07}), Flag::CF | Szp, None},
        {"shld eax,ebx,cl", B({0x0F, 0xA5, 0xD8}), Flag::CF | Szp, None},
        {"shld eax,ebx,1", B({0x0F, 0xA4, 0xD8, 0x01}), NoAf, None},
        {"shrd eax,ebx,cl", B({0x0F, 0xAD, 0xD8}), Flag::CF | Szp, None},
        {"shrd eax,ebx,1", B({0x0F, 0xAC, 0xD8, 0x01}), NoAf, None},
        {"shld ax,bx,cl", B({0x66, 0x0F, 0xA5, 0xD8}), Flag::CF | Szp, ClUpTo15},
        {"bsf eax,ebx", B({0x0F, 0xBC, 0xC3}), Flag::ZF, EbxNonZero},
        {"bsr eax,ebx", B({0x0F, 0xBD, 0xC3}), Flag::ZF, EbxNonZero},
        {"bt eax,ecx", B({0x0F, 0xA3, 0xC8}), Flag::CF, None},
        {"bts eax,ecx", B({0x0F, 0xAB, 0xC8}), Flag::CF, None},
        {"btr eax,ecx", B({0x0F, 0xB3, 0xC8}), Flag::CF, None},
        {"btc eax,ecx", B({0x0F, 0xBB, 0xC8}), Flag::CF, None},
        {"bt eax,5", B({0x0F, 0xBA, 0xE0, 0x05}), Flag::CF, None},
        {"mul ebx", B({0xF7, 0xE3}), Flag::CF | Flag::OF, None},
        {"mul bl", B({0xF6, 0xE3}), Flag::CF | Flag::OF, None},
        {"imul ebx", B({0xF7, 0xEB}), Flag::CF | Flag::OF, None},
        {"imul cx", B({0x66, 0xF7, 0xE9}), Flag::CF | Flag::OF, None},
        {"imul eax,ebx", B({0x0F, 0xAF, 0xC3}), Flag::CF | Flag::OF, None},
        {"imul eax,ebx,0x1234", B({0x69, 0xC3, 0x34, 0x12, 0x00, 0x00}), Flag::CF | Flag::OF, None},
        {"imul edx,ecx,-7", B({0x6B, 0xD1, 0xF9}), Flag::CF | Flag::OF, None},
        {"div ebx", B({0xF7, 0xF3}), 0, UnsignedFits},
        {"idiv ebx", B({0xF7, 0xFB}), 0, SignedFits},
        {"daa", B({0x27}), NoOf, None},
        {"das", B({0x2F}), NoOf, None},
        {"aaa", B({0x37}), Flag::AF | Flag::CF, None},
        {"aas", B({0x3F}), Flag::AF | Flag::CF, None},
        {"aam 10", B({0xD4, 0x0A}), Szp, None},
        {"aad 10", B({0xD5, 0x0A}), Szp, None},
        {"xadd eax,ebx", B({0x0F, 0xC1, 0xD8}), All, None},
        {"cmpxchg eax,ebx", B({0x0F, 0xB1, 0xD8}), All, None},
        {"cmpxchg ecx,edx", B({0x0F, 0xB1, 0xD1}), All, None},
        {"bswap eax", B({0x0F, 0xC8}), All, None},
        {"movsx eax,bl", B({0x0F, 0xBE, 0xC3}), All, None},
        {"movzx eax,bx", B({0x0F, 0xB7, 0xC3}), All, None},
        {"cwde", B({0x98}), All, None},
        {"cbw", B({0x66, 0x98}), All, None},
        {"cdq", B({0x99}), All, None},
        {"setc al", B({0x0F, 0x92, 0xC0}), All, None},
        {"setle bl", B({0x0F, 0x9E, 0xC3}), All, None},
        {"cmovbe eax,ebx", B({0x0F, 0x46, 0xC3}), All, None},
        {"cmovg ecx,edx", B({0x0F, 0x4F, 0xCA}), All, None},
        {"lahf", B({0x9F}), All, None},
        {"sahf", B({0x9E}), All, None},
        {"cmc", B({0xF5}), All, None},
        {"xchg eax,esi", B({0x96}), All, None},
        {"lea eax,[ebx+ecx*4+0x10]", B({0x8D, 0x44, 0x8B, 0x10}), All, None},
    };
    return cases;
}

std::uint32_t Edge(TestSupport::ByteMutator& random) {
    static const std::uint32_t values[] = {
        0,      1,          2,          0x7F,       0x80, 0xFF, 0x7FFF, 0x8000,
        0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x99, 0x0F, 0x1F,   0x20};
    switch (random.Below(3)) {
    case 0:
        return values[random.Below(std::size(values))];
    case 1:
        return random.Next() & 0xFF;
    default:
        return random.Next();
    }
}

Regs RandomRegs(TestSupport::ByteMutator& random, unsigned needs) {
    Regs regs{};
    for (int i = 0; i < 8; ++i) {
        regs.r[i] = Edge(random);
    }
    regs.r[4] = 0;
    regs.eflags = 0x202 | (random.Next() & All);
    if (needs & ClUpTo7) {
        regs.r[1] = (regs.r[1] & ~0xFFu) | (regs.r[1] & 7);
    }
    if (needs & ClUpTo15) {
        regs.r[1] = (regs.r[1] & ~0xFFu) | (regs.r[1] & 15);
    }
    if ((needs & (EbxNonZero | UnsignedFits | SignedFits)) && regs.r[3] == 0) {
        regs.r[3] = 3;
    }
    if (needs & UnsignedFits) {
        regs.r[2] = regs.r[3] == 0 ? 0 : regs.r[2] % regs.r[3];
    }
    if (needs & SignedFits) {
        regs.r[2] = (regs.r[0] & 0x80000000u) ? 0xFFFFFFFFu : 0;
        if (regs.r[3] == 0xFFFFFFFFu) {
            regs.r[3] = 7;
        }
    }
    return regs;
}

// The processor's answer: the instruction and a ret in executable memory.
Regs Native(const std::string& bytes, Regs regs) {
    static void* page =
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    std::memcpy(page, bytes.data(), bytes.size());
    static_cast<std::uint8_t*>(page)[bytes.size()] = 0xC3;
    tvr_native_run(&regs, page);
    return regs;
}

constexpr std::uint32_t CodeAt = 0x00401000;

Regs Emulated(const std::string& bytes, const Regs& in, Stop& stop) {
    GuestMemory memory(1u << 20);
    memory.Map(CodeAt, 4096, Quorin::Emu::AccessAll);
    memory.Poke(CodeAt, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    X86Cpu cpu(memory);
    for (int i = 0; i < 8; ++i) {
        cpu.state.reg[i] = in.r[i];
    }
    cpu.state.eflags = in.eflags;
    cpu.state.eip = CodeAt;
    std::uint64_t executed = 0;
    stop = cpu.Run(1, executed);
    Regs out{};
    for (int i = 0; i < 8; ++i) {
        out.r[i] = cpu.state.reg[i];
    }
    out.eflags = cpu.state.eflags;
    return out;
}

TEST(X86Semantics, EachInstructionAgreesWithTheProcessor) {
    static const char* const Names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    TestSupport::ByteMutator random(20261221);
    for (const Case& c : Cases()) {
        for (int round = 0; round < 300; ++round) {
            Regs in = RandomRegs(random, c.needs);
            Regs native = Native(c.bytes, in);
            Stop stop;
            Regs emulated = Emulated(c.bytes, in, stop);
            ASSERT_EQ(stop, Stop::Budget) << c.name;
            for (int i = 0; i < 8; ++i) {
                if (i == 4) {
                    continue;
                }
                ASSERT_EQ(emulated.r[i], native.r[i])
                    << c.name << ": " << Names[i] << " from eax=" << std::hex << in.r[0]
                    << " ecx=" << in.r[1] << " edx=" << in.r[2] << " ebx=" << in.r[3]
                    << " flags=" << in.eflags;
            }
            ASSERT_EQ(emulated.eflags & c.definedFlags, native.eflags & c.definedFlags)
                << c.name << ": flags from eax=" << std::hex << in.r[0] << " ecx=" << in.r[1]
                << " edx=" << in.r[2] << " ebx=" << in.r[3] << " flags=" << in.eflags
                << " native=" << native.eflags << " emulated=" << emulated.eflags;
        }
    }
}

// The tricky ones outside the table: what the string instructions, the stack and the
// x87 environment leave behind.
TEST(X86Semantics, StringStackAndFpuInstructions) {
    GuestMemory memory(1u << 20);
    ASSERT_TRUE(memory.Map(CodeAt, 4096, Quorin::Emu::AccessAll));
    ASSERT_TRUE(memory.Map(0x00500000, 0x2000, Quorin::Emu::AccessRead | Quorin::Emu::AccessWrite));
    const std::string code = B({
        0xBE, 0x00, 0x00, 0x50, 0x00, // mov esi, 0x500000
        0xBF, 0x00, 0x10, 0x50, 0x00, // mov edi, 0x501000
        0xB9, 0x10, 0x00, 0x00, 0x00, // mov ecx, 16
        0xF3, 0xA4,                   // rep movsb
        0xD9, 0xEE,                   // fldz
        0xD9, 0x74, 0x24, 0xF0,       // fnstenv [esp-16]
        0x8B, 0x44, 0x24, 0xFC,       // mov eax, [esp-4]  (the fldz address)
        0x60,                         // pushad
        0x61,                         // popad
        0xC8, 0x10, 0x00, 0x00,       // enter 16, 0
        0xC9,                         // leave
    });
    memory.Poke(CodeAt, code.data(), static_cast<std::uint32_t>(code.size()));
    const char text[] = "sixteen bytes!!";
    memory.Poke(0x00500000, text, 16);
    X86Cpu cpu(memory);
    cpu.state.eip = CodeAt;
    cpu.state.reg[Quorin::Emu::ESP] = 0x00501F00;
    cpu.state.reg[Quorin::Emu::EBP] = 0x1234;
    std::uint64_t executed = 0;
    EXPECT_EQ(cpu.Run(16 + 10, executed), Stop::Budget);
    char copied[16] = {};
    memory.Peek(0x00501000, copied, 16);
    EXPECT_EQ(std::string(copied, 15), std::string(text, 15));
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::ECX], 0u);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::EAX], CodeAt + 17);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::ESP], 0x00501F00u);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::EBP], 0x1234u);
    EXPECT_EQ(cpu.state.eip, CodeAt + code.size());
}

// Random programs of the instructions the decoded-block path carries (memory operands
// into the data and the code itself, branches within and out of the page, faults), run
// with the blocks and with every instruction decoded as it runs: the same stop, count,
// registers, flags, fault and memory.
// One instruction of a form the fast path carries (and a few it leaves to the
// interpreter), with random operands.
std::string RandomInstruction(TestSupport::ByteMutator& random) {
    struct Form {
        int first, last; // opcode range (a second byte after 0x0F when first > 0xFF)
        bool modrm;
        int imm; // immediate bytes; -1: 1 byte for F6 /0 /1, -4: 4 bytes for F7 /0 /1
    };
    static const Form forms[] = {
        {0x00, 0x03, true, 0},   {0x08, 0x0B, true, 0},    {0x10, 0x13, true, 0},
        {0x18, 0x1B, true, 0},   {0x20, 0x23, true, 0},    {0x28, 0x2B, true, 0},
        {0x30, 0x33, true, 0},   {0x38, 0x3B, true, 0},    {0x04, 0x04, false, 1},
        {0x25, 0x25, false, 4},  {0x3D, 0x3D, false, 4},   {0x40, 0x5F, false, 0},
        {0x68, 0x68, false, 4},  {0x6A, 0x6A, false, 1},   {0x69, 0x69, true, 4},
        {0x6B, 0x6B, true, 1},   {0x70, 0x7F, false, 1},   {0x80, 0x80, true, 1},
        {0x81, 0x81, true, 4},   {0x83, 0x83, true, 1},    {0x84, 0x8B, true, 0},
        {0x8D, 0x8D, true, 0},   {0x90, 0x90, false, 0},   {0x99, 0x99, false, 0},
        {0xA8, 0xA8, false, 1},  {0xA9, 0xA9, false, 4},   {0xB0, 0xB7, false, 1},
        {0xB8, 0xBF, false, 4},  {0xC0, 0xC1, true, 1},    {0xD0, 0xD3, true, 0},
        {0xC2, 0xC2, false, 2},  {0xC3, 0xC3, false, 0},   {0xC6, 0xC6, true, 1},
        {0xC7, 0xC7, true, 4},   {0xE0, 0xE3, false, 1},   {0xE8, 0xE9, false, 4},
        {0xEB, 0xEB, false, 1},  {0xF5, 0xF5, false, 0},   {0xF8, 0xF9, false, 0},
        {0xFC, 0xFD, false, 0},  {0xF6, 0xF6, true, -1},   {0xF7, 0xF7, true, -4},
        {0xFE, 0xFF, true, 0},   {0x180, 0x18F, false, 4}, {0x140, 0x14F, true, 0},
        {0x190, 0x19F, true, 0}, {0x1AF, 0x1AF, true, 0},  {0x1B6, 0x1B7, true, 0},
        {0x1BE, 0x1BF, true, 0}, {0xA4, 0xA5, false, 0},   {0x9C, 0x9D, false, 0},
        {0xAA, 0xAD, false, 0},  {0x91, 0x97, false, 0},   {0xF3, 0xF3, false, 0},
    };
    const Form& form = forms[random.Below(std::size(forms))];
    const int op = form.first + static_cast<int>(random.Below(form.last - form.first + 1));
    std::string out;
    if (op > 0xFF) {
        out.push_back(0x0F);
    }
    out.push_back(static_cast<char>(op & 0xFF));
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<char>(v >> (8 * i)));
        }
    };
    // Absolute addresses and long displacements stay near the code and the data.
    auto nearby = [&] { return 0x00400F00u + static_cast<std::uint32_t>(random.Below(0x9200)); };
    int imm = form.imm;
    if (form.modrm) {
        const std::uint8_t modrm = static_cast<std::uint8_t>(random.Next());
        const int mod = modrm >> 6, rm = modrm & 7, reg = (modrm >> 3) & 7;
        out.push_back(static_cast<char>(modrm));
        if (imm < 0) {
            imm = reg <= 1 ? -imm : 0;
        }
        if (mod != 3) {
            bool absolute = mod == 0 && rm == 5;
            if (rm == 4) {
                const std::uint8_t sib = static_cast<std::uint8_t>(random.Next());
                out.push_back(static_cast<char>(sib));
                absolute = mod == 0 && (sib & 7) == 5;
            }
            if (absolute) {
                put32(nearby());
            } else if (mod == 1) {
                out.push_back(static_cast<char>(random.Next()));
            } else if (mod == 2) {
                put32(static_cast<std::uint32_t>(random.Below(0x2000)) - 0x1000);
            }
        }
    }
    if (imm == 4 && (op == 0xE8 || op == 0xE9 || (op >= 0x180 && op <= 0x18F))) {
        put32(static_cast<std::uint32_t>(random.Below(0x300)) - 0x180); // a near branch
    } else {
        for (int i = 0; i < imm; ++i) {
            out.push_back(static_cast<char>(random.Next()));
        }
    }
    return out;
}

TEST(X86Semantics, DecodedBlocksAgreeWithDecodingEachInstruction) {
    constexpr std::uint32_t Code = 0x00401000, Data = 0x00402000, DataSize = 0x8000;
    TestSupport::ByteMutator random(424242);
    for (int program = 0; program < 400; ++program) {
        std::string code;
        while (code.size() < 4096 - 16) {
            code += RandomInstruction(random);
        }
        code.resize(4096);
        std::uint32_t regs[8];
        for (std::uint32_t& r : regs) {
            r = random.Below(4) ? Code + static_cast<std::uint32_t>(random.Below(0x8800))
                                : random.Next();
        }
        regs[Quorin::Emu::ESP] = Data + 0x6000 + static_cast<std::uint32_t>(random.Below(64)) * 4;
        const std::uint32_t flags =
            0x202 | (random.Next() & All) | (random.Below(4) ? 0 : Flag::DF);
        const bool watch = program % 2 == 1;
        // Both runs: [0] with the decoded blocks, [1] without.
        GuestMemory memory0(1u << 20), memory1(1u << 20);
        GuestMemory* memories[2] = {&memory0, &memory1};
        std::uint64_t executed[2] = {};
        Stop stops[2] = {};
        std::vector<std::unique_ptr<X86Cpu>> cpus;
        for (int run = 0; run < 2; ++run) {
            GuestMemory& memory = *memories[run];
            ASSERT_TRUE(memory.Map(Code, 0x1000, Quorin::Emu::AccessAll));
            ASSERT_TRUE(
                memory.Map(Data, DataSize, Quorin::Emu::AccessRead | Quorin::Emu::AccessWrite));
            memory.Poke(Code, code.data(), 4096);
            cpus.push_back(std::make_unique<X86Cpu>(memory));
            X86Cpu& cpu = *cpus.back();
            cpu.decodedBlocks = run == 0;
            cpu.watchWrittenCode = watch;
            std::memcpy(cpu.state.reg, regs, sizeof regs);
            cpu.state.eflags = flags;
            cpu.state.eip = Code + static_cast<std::uint32_t>(random.Below(64)) * (run == 0);
        }
        cpus[1]->state.eip = cpus[0]->state.eip;
        // Several runs each, as the unpacker's slices are.
        for (int slice = 0; slice < 3; ++slice) {
            for (int run = 0; run < 2; ++run) {
                stops[run] = cpus[run]->Run(700 + 13 * slice, executed[run]);
            }
            SCOPED_TRACE(testing::Message() << "program " << program << " slice " << slice);
            ASSERT_EQ(stops[0], stops[1]);
            ASSERT_EQ(executed[0], executed[1]);
            const Quorin::Emu::X86State& a = cpus[0]->state;
            const Quorin::Emu::X86State& b = cpus[1]->state;
            ASSERT_EQ(a.eip, b.eip);
            for (int i = 0; i < 8; ++i) {
                ASSERT_EQ(a.reg[i], b.reg[i]) << "register " << i << " at " << std::hex << a.eip;
            }
            ASSERT_EQ(a.eflags, b.eflags) << std::hex << a.eip;
            ASSERT_EQ(cpus[0]->TimeStampCounter(), cpus[1]->TimeStampCounter());
            if (stops[0] == Stop::Fault) {
                ASSERT_EQ(cpus[0]->Fault().code, cpus[1]->Fault().code);
                ASSERT_EQ(cpus[0]->Fault().address, cpus[1]->Fault().address);
                ASSERT_EQ(cpus[0]->Fault().write, cpus[1]->Fault().write);
            }
            for (std::uint32_t at = Code; at < Data + DataSize; at += 4096) {
                std::string pages[2] = {std::string(4096, '\0'), std::string(4096, '\0')};
                for (int run = 0; run < 2; ++run) {
                    memories[run]->Peek(at, pages[run].data(), 4096);
                    ASSERT_EQ(memories[run]->PageWrittenByGuest(at),
                              memories[1 - run]->PageWrittenByGuest(at));
                }
                ASSERT_EQ(pages[0], pages[1]) << "page " << std::hex << at;
            }
            if (stops[0] != Stop::Budget) {
                // Resume past what stopped it, as the machine around would.
                for (auto& cpu : cpus) {
                    cpu->state.eip = Code + 0x10 * static_cast<std::uint32_t>(slice + 1);
                    cpu->state.eflags &= ~Flag::TF;
                }
            }
        }
    }
}

// Code the guest writes over is run as it now stands (without watching for written
// code, as the tests and the benchmark run), also when the write lies just ahead in the
// same run of instructions; the host's own writes count as well.
TEST(X86Semantics, CodeWrittenOverIsDecodedAgain) {
    GuestMemory memory(1u << 20);
    ASSERT_TRUE(memory.Map(CodeAt, 4096, Quorin::Emu::AccessAll));
    const std::string code = B({
        0xC6, 0x05, 0x07, 0x10, 0x40, 0x00, 0x43, // mov byte [0x401007], 0x43 (inc ebx)
        0x41,                                     // inc ecx, overwritten before it runs
        0x40,                                     // inc eax
        0xEB, 0xF5,                               // jmp to the start
    });
    memory.Poke(CodeAt, code.data(), static_cast<std::uint32_t>(code.size()));
    X86Cpu cpu(memory);
    cpu.state.eip = CodeAt;
    std::uint64_t executed = 0;
    EXPECT_EQ(cpu.Run(4 + 4, executed), Stop::Budget);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::EBX], 2u);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::ECX], 0u);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::EAX], 2u);
    const std::uint8_t incEdx = 0x42;
    memory.Poke(CodeAt + 8, &incEdx, 1);
    cpu.state.eip = CodeAt + 7;
    EXPECT_EQ(cpu.Run(2, executed), Stop::Budget);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::EBX], 3u);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::EDX], 1u);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::EAX], 2u);
    // Long past the point where the page is no longer decoded ahead.
    EXPECT_EQ(cpu.Run(4 * 500, executed), Stop::Budget);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::EBX], 503u);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::EDX], 501u);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::EAX], 2u);
    EXPECT_EQ(cpu.state.reg[Quorin::Emu::ECX], 0u);
}

// Every opcode byte (and every two-byte opcode) followed by random bytes, from random
// registers pointing anywhere: the interpreter stops or goes on, and never touches
// anything outside the guest.
TEST(X86Semantics, EveryOpcodeWithRandomOperandsEndsWithinItsBudget) {
    TestSupport::ByteMutator random(7);
    for (int first = 0; first < 512; ++first) {
        for (int round = 0; round < 8; ++round) {
            GuestMemory memory(1u << 20);
            ASSERT_TRUE(memory.Map(CodeAt, 4096, Quorin::Emu::AccessAll));
            ASSERT_TRUE(memory.Map(0x00600000, 0x10000,
                                   Quorin::Emu::AccessRead | Quorin::Emu::AccessWrite));
            std::string code;
            if (first >= 256) {
                code.push_back(0x0F);
            }
            code.push_back(static_cast<char>(first & 0xFF));
            while (code.size() < 4096) {
                code.push_back(static_cast<char>(random.Next()));
            }
            memory.Poke(CodeAt, code.data(), 4096);
            X86Cpu cpu(memory);
            for (int i = 0; i < 8; ++i) {
                cpu.state.reg[i] =
                    random.Below(2) ? random.Next() : 0x00600000 + random.Below(0x10000);
            }
            cpu.state.reg[Quorin::Emu::ESP] = 0x00608000;
            cpu.state.eip = CodeAt;
            std::uint64_t executed = 0;
            cpu.Run(10000, executed);
            EXPECT_LE(executed, 10000u);
        }
    }
}

} // namespace
