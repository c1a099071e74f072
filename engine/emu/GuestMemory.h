// The address space of an emulated program: 4 KB pages of its own, each with its access
// rights, addressed only by 32-bit guest addresses. No guest value ever becomes a host
// pointer: every access goes through the page table, and an access to a page that is
// not mapped, or not mapped for that kind of access, fails (the caller raises the
// access violation). Bytes the guest writes are remembered, so that the unpacker can
// tell when execution reaches code the program made itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Quorin::Emu {

enum Access : std::uint8_t {
    AccessRead = 1,
    AccessWrite = 2,
    AccessExecute = 4,
    AccessAll = 7,
};

class GuestMemory {
public:
    static constexpr std::uint32_t PageSize = 4096;
    static constexpr std::uint32_t PageShift = 12;

    // `maxBytes`: how much memory the guest may have mapped at once.
    explicit GuestMemory(std::uint64_t maxBytes);
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    // Maps [address, address + size) rounded out to pages, zero-filled, with `access`.
    // Fails when a page of it is mapped already, or the memory limit would be passed.
    bool Map(std::uint32_t address, std::uint32_t size, std::uint8_t access);
    // Changes the rights of mapped pages; fails when one of them is not mapped.
    bool Protect(std::uint32_t address, std::uint32_t size, std::uint8_t access);
    bool Unmap(std::uint32_t address, std::uint32_t size);
    bool IsMapped(std::uint32_t address, std::uint32_t size) const;
    // Whether no page of the range is mapped.
    bool IsFree(std::uint32_t address, std::uint32_t size) const;
    // A free, page-aligned range of `size` bytes at or above `from`; 0 when there is none.
    std::uint32_t FindFree(std::uint32_t from, std::uint32_t size) const;

    // Guest accesses: checked against the rights, written bytes remembered.
    bool Read(std::uint32_t address, void* out, std::uint32_t size) const;
    bool Write(std::uint32_t address, const void* in, std::uint32_t size);
    // Accesses of the host's own set-up (loader, system function stubs): checked against
    // the mapping only, and not remembered as written by the guest.
    bool Poke(std::uint32_t address, const void* in, std::uint32_t size);
    bool Peek(std::uint32_t address, void* out, std::uint32_t size) const;

    // The host bytes of an executable page and its offset, for instruction fetch; null
    // when the page is not mapped for execution.
    const std::uint8_t* FetchPage(std::uint32_t address) const;
    // Whether the guest wrote the byte at `address` since it started.
    bool WrittenByGuest(std::uint32_t address) const;
    // Whether the page holding `address` holds any byte the guest wrote.
    bool PageWrittenByGuest(std::uint32_t address) const;

    std::uint64_t MappedBytes() const { return mapped_; }
    std::uint64_t GuestWrittenBytes() const { return written_; }

    // Guest-visible helpers over Read/Write.
    bool Read8(std::uint32_t a, std::uint8_t& v) const { return Read(a, &v, 1); }
    bool Read16(std::uint32_t a, std::uint16_t& v) const { return Read(a, &v, 2); }
    bool Read32(std::uint32_t a, std::uint32_t& v) const { return Read(a, &v, 4); }
    bool Write8(std::uint32_t a, std::uint8_t v) { return Write(a, &v, 1); }
    bool Write16(std::uint32_t a, std::uint16_t v) { return Write(a, &v, 2); }
    bool Write32(std::uint32_t a, std::uint32_t v) { return Write(a, &v, 4); }
    bool Poke32(std::uint32_t a, std::uint32_t v) { return Poke(a, &v, 4); }

    struct Page {
        std::uint8_t bytes[PageSize];
        std::uint8_t written[PageSize / 8]; // one bit a byte the guest wrote
        std::uint8_t access = 0;
        bool anyWritten = false;
        // One bit per 64 bytes that hold instructions the interpreter decoded and keeps:
        // a write there changes the generation, so that the decoded copies are dropped.
        std::uint64_t codeChunks = 0;
        std::uint32_t codeWrites = 0; // writes that dropped decoded code of this page
    };
    // The page holding `address`, or null; valid until the mapping changes (Generation).
    // A mapped page gets its storage here, when it is first looked at.
    Page* Find(std::uint32_t address) const {
        const auto& directory = directories_[address >> (PageShift + DirectoryShift)];
        if (!directory) {
            return nullptr;
        }
        const std::uint32_t index = (address >> PageShift) & ((1u << DirectoryShift) - 1);
        Page* page = directory->pages[index].get();
        if (page || !directory->reserved[index]) {
            return page;
        }
        return Materialize(*directory, index);
    }
    // Changes whenever pages are mapped, unmapped or change their rights, and whenever
    // bytes of decoded instructions (MarkCode) are written.
    std::uint32_t Generation() const { return generation_; }
    // Notes that [offset, offset + size) of `page` holds decoded instructions.
    void MarkCode(Page* page, std::uint32_t offset, std::uint32_t size);

    // The fast paths of the interpreter: an access of 1, 2 or 4 bytes within one page
    // (false sends it to Read or Write, which also tell a fault). The pages of the last
    // accesses are kept in small tables, so that most accesses skip the page table.
    // The value read is zero-extended.
    template <std::uint32_t Size>
    bool ReadFast(std::uint32_t address, std::uint32_t& value) const {
        const TlbEntry& entry = readTlb_[(address >> PageShift) & (TlbSize - 1)];
        const std::uint32_t offset = address & (PageSize - 1);
        const Page* page = entry.page;
        if (entry.tag != (address & ~(PageSize - 1)) || offset > PageSize - Size) {
            page = ReadablePage(address, Size);
            if (!page) {
                return false;
            }
        }
        // Loads of the access's own width (a narrow copy into a wider value would stall).
        if constexpr (Size == 1) {
            value = page->bytes[offset];
        } else if constexpr (Size == 2) {
            std::uint16_t v;
            std::memcpy(&v, page->bytes + offset, 2);
            value = v;
        } else {
            std::memcpy(&value, page->bytes + offset, 4);
        }
        return true;
    }
    template <std::uint32_t Size>
    bool WriteFast(std::uint32_t address, const void* in) {
        const TlbEntry& entry = writeTlb_[(address >> PageShift) & (TlbSize - 1)];
        const std::uint32_t offset = address & (PageSize - 1);
        Page* page = entry.page;
        if (entry.tag != (address & ~(PageSize - 1)) || offset > PageSize - Size) {
            page = WritablePage(address, Size);
            if (!page) {
                return false;
            }
        }
        std::memcpy(page->bytes + offset, in, Size);
        std::uint32_t bits = ((1u << Size) - 1) << (offset & 7);
        page->written[offset >> 3] |= static_cast<std::uint8_t>(bits);
        if (bits > 0xFF && (offset >> 3) + 1 < PageSize / 8) {
            page->written[(offset >> 3) + 1] |= static_cast<std::uint8_t>(bits >> 8);
        }
        page->anyWritten = true;
        written_ += Size;
        return true;
    }

private:
    static constexpr std::uint32_t DirectoryShift = 10; // pages per directory entry: 1024
    // A mapped page's storage is made when it is first used: until then `reserved` holds
    // its rights (with Reserved set), so that a large mapping costs nothing to make.
    static constexpr std::uint8_t Reserved = 0x80;
    struct Directory {
        std::unique_ptr<Page> pages[1u << DirectoryShift];
        std::uint8_t reserved[1u << DirectoryShift] = {};
    };
    static Page* Materialize(Directory& directory, std::uint32_t index);
    // Whether page number `page` is mapped, with or without its storage.
    bool Mapped(std::uint32_t page) const;
    // The page holding `address` if it has its storage already.
    const Page* Existing(std::uint32_t address) const;
    bool Copy(std::uint32_t address, std::uint8_t* out, std::uint32_t size,
              std::uint8_t need) const;
    bool Store(std::uint32_t address, const std::uint8_t* in, std::uint32_t size, std::uint8_t need,
               bool guest);
    // The table misses of ReadFast and WriteFast: the page table, and the entry filled.
    const Page* ReadablePage(std::uint32_t address, std::uint32_t size) const;
    Page* WritablePage(std::uint32_t address, std::uint32_t size);
    // The mapping changed: the tables forget their pages, and the generation moves on.
    void MappingChanged();

    static constexpr std::uint32_t TlbSize = 16;
    struct TlbEntry {
        std::uint32_t tag = 1; // the page's address; 1 (never a page's) when empty
        Page* page = nullptr;
    };
    mutable TlbEntry readTlb_[TlbSize];
    TlbEntry writeTlb_[TlbSize]; // pages that are writable and hold no decoded code

    std::vector<std::unique_ptr<Directory>> directories_;
    std::uint64_t maxBytes_;
    std::uint64_t mapped_ = 0;
    std::uint64_t written_ = 0;
    std::uint32_t generation_ = 0;
};

} // namespace Quorin::Emu
