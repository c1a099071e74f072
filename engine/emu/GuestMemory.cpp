#include "emu/GuestMemory.h"

namespace Quorin::Emu {

namespace {

constexpr std::uint32_t PageMask = GuestMemory::PageSize - 1;

// [first, last] pages of a range; false for an empty range or one that wraps.
bool PageSpan(std::uint32_t address, std::uint32_t size, std::uint32_t& first,
              std::uint32_t& last) {
    if (size == 0 || std::uint64_t{address} + size > (std::uint64_t{1} << 32)) {
        return false;
    }
    first = address >> GuestMemory::PageShift;
    last =
        static_cast<std::uint32_t>((std::uint64_t{address} + size - 1) >> GuestMemory::PageShift);
    return true;
}

} // namespace

GuestMemory::GuestMemory(std::uint64_t maxBytes)
    : directories_(std::size_t{1} << (32 - PageShift - DirectoryShift)), maxBytes_(maxBytes) {}

bool GuestMemory::Map(std::uint32_t address, std::uint32_t size, std::uint8_t access) {
    std::uint32_t first, last;
    if (!PageSpan(address, size, first, last)) {
        return false;
    }
    std::uint64_t bytes = std::uint64_t{last - first + 1} * PageSize;
    if (mapped_ + bytes > maxBytes_) {
        return false;
    }
    for (std::uint32_t page = first; page <= last; ++page) {
        if (Mapped(page)) {
            return false;
        }
    }
    for (std::uint32_t page = first; page <= last; ++page) {
        auto& directory = directories_[page >> DirectoryShift];
        if (!directory) {
            directory = std::make_unique<Directory>();
        }
        directory->reserved[page & ((1u << DirectoryShift) - 1)] = access | Reserved;
    }
    mapped_ += bytes;
    MappingChanged();
    return true;
}

bool GuestMemory::Protect(std::uint32_t address, std::uint32_t size, std::uint8_t access) {
    std::uint32_t first, last;
    if (!PageSpan(address, size, first, last) || !IsMapped(address, size)) {
        return false;
    }
    for (std::uint32_t page = first; page <= last; ++page) {
        Directory& directory = *directories_[page >> DirectoryShift];
        const std::uint32_t index = page & ((1u << DirectoryShift) - 1);
        if (directory.pages[index]) {
            directory.pages[index]->access = access;
        } else {
            directory.reserved[index] = access | Reserved;
        }
    }
    MappingChanged();
    return true;
}

bool GuestMemory::Unmap(std::uint32_t address, std::uint32_t size) {
    std::uint32_t first, last;
    if (!PageSpan(address, size, first, last) || !IsMapped(address, size)) {
        return false;
    }
    for (std::uint32_t page = first; page <= last; ++page) {
        Directory& directory = *directories_[page >> DirectoryShift];
        directory.pages[page & ((1u << DirectoryShift) - 1)].reset();
        directory.reserved[page & ((1u << DirectoryShift) - 1)] = 0;
        mapped_ -= PageSize;
    }
    MappingChanged();
    return true;
}

bool GuestMemory::IsMapped(std::uint32_t address, std::uint32_t size) const {
    std::uint32_t first, last;
    if (!PageSpan(address, size, first, last)) {
        return false;
    }
    for (std::uint32_t page = first; page <= last; ++page) {
        if (!Mapped(page)) {
            return false;
        }
    }
    return true;
}

bool GuestMemory::IsFree(std::uint32_t address, std::uint32_t size) const {
    std::uint32_t first, last;
    if (!PageSpan(address, size, first, last)) {
        return false;
    }
    for (std::uint32_t page = first; page <= last; ++page) {
        if (Mapped(page)) {
            return false;
        }
    }
    return true;
}

std::uint32_t GuestMemory::FindFree(std::uint32_t from, std::uint32_t size) const {
    if (size == 0) {
        return 0;
    }
    std::uint64_t pages = (std::uint64_t{size} + PageMask) >> PageShift;
    std::uint64_t start = (std::uint64_t{from} + PageMask) >> PageShift;
    std::uint64_t run = 0;
    for (std::uint64_t page = start; page < (std::uint64_t{1} << (32 - PageShift)); ++page) {
        const auto& directory = directories_[page >> DirectoryShift];
        if (!directory && (page & ((1u << DirectoryShift) - 1)) == 0 &&
            pages - run >= (1u << DirectoryShift)) {
            run += 1u << DirectoryShift; // a whole empty directory
            page += (1u << DirectoryShift) - 1;
        } else if (Mapped(static_cast<std::uint32_t>(page))) {
            run = 0;
            start = page + 1;
            continue;
        } else {
            ++run;
        }
        if (run >= pages) {
            return static_cast<std::uint32_t>(start << PageShift);
        }
    }
    return 0;
}

bool GuestMemory::Copy(std::uint32_t address, std::uint8_t* out, std::uint32_t size,
                       std::uint8_t need) const {
    while (size > 0) {
        const Page* page = Find(address);
        if (!page || (page->access & need) != need) {
            return false;
        }
        std::uint32_t offset = address & PageMask;
        std::uint32_t count = PageSize - offset < size ? PageSize - offset : size;
        std::memcpy(out, page->bytes + offset, count);
        out += count;
        size -= count;
        address += count;
        if (address == 0 && size > 0) {
            return false;
        }
    }
    return true;
}

bool GuestMemory::Store(std::uint32_t address, const std::uint8_t* in, std::uint32_t size,
                        std::uint8_t need, bool guest) {
    // Every page is checked before the first byte is stored: a faulting write changes nothing.
    std::uint32_t first, last;
    if (size == 0) {
        return true;
    }
    if (!PageSpan(address, size, first, last)) {
        return false;
    }
    for (std::uint32_t page = first; page <= last; ++page) {
        const Page* found = Find(page << PageShift);
        if (!found || (found->access & need) != need) {
            return false;
        }
    }
    while (size > 0) {
        Page* page = Find(address);
        std::uint32_t offset = address & PageMask;
        std::uint32_t count = PageSize - offset < size ? PageSize - offset : size;
        std::memcpy(page->bytes + offset, in, count);
        if (page->codeChunks) {
            const std::uint32_t firstChunk = offset >> 6, lastChunk = (offset + count - 1) >> 6;
            const std::uint64_t chunks =
                (lastChunk == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (lastChunk + 1)) - 1) &
                ~((std::uint64_t{1} << firstChunk) - 1);
            if (page->codeChunks & chunks) {
                page->codeChunks = 0; // every decoded copy goes with the generation
                ++page->codeWrites;
                ++generation_;
            }
        }
        if (guest) {
            std::uint32_t i = offset, end = offset + count;
            for (; i < end && (i & 7); ++i) {
                page->written[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
            }
            if (end - i >= 8) {
                std::memset(page->written + (i >> 3), 0xFF, (end - i) >> 3);
                i += (end - i) & ~7u;
            }
            for (; i < end; ++i) {
                page->written[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
            }
            page->anyWritten = true;
            written_ += count;
        }
        in += count;
        size -= count;
        address += count;
    }
    return true;
}

GuestMemory::Page* GuestMemory::Materialize(Directory& directory, std::uint32_t index) {
    auto fresh = std::make_unique<Page>(); // value-initialised: its bytes are zeros
    fresh->access = directory.reserved[index] & ~Reserved;
    directory.reserved[index] = 0;
    directory.pages[index] = std::move(fresh);
    return directory.pages[index].get();
}

bool GuestMemory::Mapped(std::uint32_t page) const {
    const auto& directory = directories_[page >> DirectoryShift];
    const std::uint32_t index = page & ((1u << DirectoryShift) - 1);
    return directory && (directory->pages[index] || directory->reserved[index]);
}

const GuestMemory::Page* GuestMemory::Existing(std::uint32_t address) const {
    const auto& directory = directories_[address >> (PageShift + DirectoryShift)];
    return directory ? directory->pages[(address >> PageShift) & ((1u << DirectoryShift) - 1)].get()
                     : nullptr;
}

void GuestMemory::MappingChanged() {
    for (std::uint32_t i = 0; i < TlbSize; ++i) {
        readTlb_[i] = TlbEntry{};
        writeTlb_[i] = TlbEntry{};
    }
    ++generation_;
}

void GuestMemory::MarkCode(Page* page, std::uint32_t offset, std::uint32_t size) {
    for (std::uint32_t chunk = offset >> 6; chunk <= (offset + size - 1) >> 6 && chunk < 64;
         ++chunk) {
        page->codeChunks |= std::uint64_t{1} << chunk;
    }
    for (TlbEntry& entry : writeTlb_) {
        if (entry.page == page) {
            entry = TlbEntry{};
        }
    }
}

const GuestMemory::Page* GuestMemory::ReadablePage(std::uint32_t address,
                                                   std::uint32_t size) const {
    Page* page = Find(address);
    if (!page || !(page->access & AccessRead) || (address & PageMask) + size > PageSize) {
        return nullptr;
    }
    readTlb_[(address >> PageShift) & (TlbSize - 1)] = TlbEntry{address & ~PageMask, page};
    return page;
}

GuestMemory::Page* GuestMemory::WritablePage(std::uint32_t address, std::uint32_t size) {
    Page* page = Find(address);
    // A page with decoded code takes the slow path, which looks at what the write covers.
    if (!page || !(page->access & AccessWrite) || page->codeChunks ||
        (address & PageMask) + size > PageSize) {
        return nullptr;
    }
    writeTlb_[(address >> PageShift) & (TlbSize - 1)] = TlbEntry{address & ~PageMask, page};
    return page;
}

bool GuestMemory::Read(std::uint32_t address, void* out, std::uint32_t size) const {
    return Copy(address, static_cast<std::uint8_t*>(out), size, AccessRead);
}

bool GuestMemory::Write(std::uint32_t address, const void* in, std::uint32_t size) {
    return Store(address, static_cast<const std::uint8_t*>(in), size, AccessWrite, true);
}

bool GuestMemory::Poke(std::uint32_t address, const void* in, std::uint32_t size) {
    return Store(address, static_cast<const std::uint8_t*>(in), size, 0, false);
}

bool GuestMemory::Peek(std::uint32_t address, void* out, std::uint32_t size) const {
    return Copy(address, static_cast<std::uint8_t*>(out), size, 0);
}

const std::uint8_t* GuestMemory::FetchPage(std::uint32_t address) const {
    const Page* page = Find(address);
    // Without enforced data execution prevention, as for most 32-bit programs, every
    // readable page can be executed.
    if (!page || !(page->access & (AccessExecute | AccessRead))) {
        return nullptr;
    }
    return page->bytes;
}

bool GuestMemory::WrittenByGuest(std::uint32_t address) const {
    const Page* page = Existing(address);
    if (!page || !page->anyWritten) {
        return false;
    }
    std::uint32_t offset = address & PageMask;
    return (page->written[offset >> 3] >> (offset & 7)) & 1;
}

bool GuestMemory::PageWrittenByGuest(std::uint32_t address) const {
    const Page* page = Existing(address);
    return page && page->anyWritten;
}

} // namespace Quorin::Emu
