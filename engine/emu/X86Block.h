// The interpreter's fast path: runs of common instructions decoded once into records
// with their operands taken apart and the function that executes them, kept in a cache
// by address. A block ends with a control transfer, at the end of its page, before a
// byte the guest wrote, or before an instruction the fast path does not carry (which
// the interpreter then decodes as it runs it). Decoded bytes are marked in their page, so
// that a write over them moves the memory's generation on, which drops every block.
#pragma once

#include <cstdint>
#include <memory>

namespace Quorin::Emu {

class X86Cpu;
struct Decoded;

// What an instruction of a block leaves to the loop.
enum class Flow : std::uint8_t {
    Next,   // the next instruction of the block follows
    Stored, // the same, after a write to memory (which may have been over decoded code)
    Branch, // eip was set: the block ends
    Fault,  // the instruction faulted (the interpreter's fault says which), changing nothing
};
using Handler = Flow (*)(X86Cpu&, const Decoded&);

constexpr std::uint8_t NoReg = 8;

// Left uninitialised (a cache holds thousands): the decoder fills what its handler reads.
struct Decoded {
    Handler run;
    std::uint32_t next;              // the address after the instruction
    std::uint32_t disp;              // a memory operand's displacement
    std::uint32_t imm;               // the immediate, a branch's target
    std::uint8_t dst;                // the register written
    std::uint8_t src;                // the register read, or a shift's operation
    std::uint8_t base, index, scale; // a memory operand (NoReg: none)
};

constexpr std::uint32_t MaxBlock = 32;

struct Block {
    std::uint32_t eip;
    std::uint32_t count;
    Decoded insns[MaxBlock];
};

// Blocks by address, direct-mapped; a block's storage is made when its slot is first used
// and reused when another address takes the slot.
struct BlockCache {
    static constexpr std::uint32_t Slots = 1024;
    struct Slot {
        std::uint32_t eip;
        std::uint32_t generation;
        std::unique_ptr<Block> block;
    };
    explicit BlockCache(std::uint32_t generation) {
        for (Slot& slot : slots) {
            slot.eip = 0;
            slot.generation = generation - 1; // never current: generations only go on
        }
    }
    Slot slots[Slots];
};

} // namespace Quorin::Emu
