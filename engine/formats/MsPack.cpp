#include "formats/MsPack.h"

#include <mspack.h>
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Quorin {

namespace {

enum class Kind { None, Cabinet, Chm, Szdd, Kwaj };

Kind KindOf(const std::uint8_t* data, std::size_t size) {
    auto is = [&](const char* magic, std::size_t length) {
        return size >= length && std::memcmp(data, magic, length) == 0;
    };
    if (is("MSCF\0\0\0\0", 8)) {
        return Kind::Cabinet;
    }
    if (is("ITSF", 4)) {
        return Kind::Chm;
    }
    if (is("SZDD\x88\xf0\x27\x33", 8)) {
        return Kind::Szdd;
    }
    if (is("KWAJ\x88\xf0\x27\xd1", 8)) {
        return Kind::Kwaj;
    }
    return Kind::None;
}

// The library opens "files" by name; here a name is the address of one of these.
struct Target {
    ArchiveBytes* input = nullptr;               // read from the archive
    std::vector<std::uint8_t>* output = nullptr; // or unpacked into memory
};

// One scan's I/O: the archive's bytes in, one member's bytes out, within the limits.
struct Context : mspack_system {
    const ArchiveLimits* limits = nullptr;
    MemberSink* sink = nullptr;
    std::uint64_t cap = 0;      // bytes the member being unpacked may have
    std::size_t length = 0;     // bytes it has so far
    std::uint64_t consumed = 0; // bytes read from the archive
    std::uint64_t produced = 0; // bytes unpacked from it, before this member
    bool stop = false;
    bool overLimit = false;
    bool readFailed = false;
};

struct Handle {
    Context* context;
    Target* target;
    std::uint64_t position;
};

constexpr std::size_t MaxAllocation = 64u << 20;

mspack_file* Open(mspack_system* self, const char* filename, int mode) {
    auto* target = reinterpret_cast<Target*>(const_cast<char*>(filename));
    bool reading = mode == MSPACK_SYS_OPEN_READ;
    if (target == nullptr || (reading ? target->input == nullptr : target->output == nullptr)) {
        return nullptr;
    }
    auto* handle = new (std::nothrow) Handle{static_cast<Context*>(self), target, 0};
    return reinterpret_cast<mspack_file*>(handle);
}

void Close(mspack_file* file) {
    delete reinterpret_cast<Handle*>(file);
}

bool Stopped(Context& context) {
    if (!context.stop && context.sink->Stopped()) {
        context.stop = true;
    }
    return context.stop;
}

int Read(mspack_file* file, void* buffer, int bytes) {
    Handle& h = *reinterpret_cast<Handle*>(file);
    if (bytes < 0 || h.target->input == nullptr || Stopped(*h.context)) {
        return -1;
    }
    std::uint64_t size = h.target->input->Size();
    std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes, size - std::min(size, h.position)));
    if (count == 0) {
        return 0;
    }
    const std::uint8_t* p = h.target->input->At(h.position, count);
    if (p == nullptr) {
        h.context->readFailed = true;
        return -1;
    }
    std::memcpy(buffer, p, count);
    h.position += count;
    h.context->consumed += count;
    return static_cast<int>(count);
}

int Write(mspack_file* file, void* buffer, int bytes) {
    Handle& h = *reinterpret_cast<Handle*>(file);
    Context& c = *h.context;
    if (bytes < 0 || h.target->output == nullptr || Stopped(c)) {
        return -1;
    }
    std::size_t count = static_cast<std::size_t>(bytes);
    std::uint64_t total = c.produced + c.length + count;
    if (c.length + count > c.cap ||
        (total > c.limits->ratioFloor &&
         total / std::max<std::uint64_t>(c.consumed, 1) > c.limits->maxRatio)) {
        c.overLimit = true;
        return -1;
    }
    std::vector<std::uint8_t>& out = *h.target->output;
    if (out.size() < c.length + count) {
        std::size_t grown = std::max(out.size() * 2, c.length + count);
        if (c.length + count <= out.capacity()) {
            grown = std::min(grown, out.capacity()); // within the room reserved
        }
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(grown, c.cap)));
    }
    std::memcpy(out.data() + c.length, buffer, count);
    c.length += count;
    return bytes;
}

int Seek(mspack_file* file, off_t offset, int mode) {
    Handle& h = *reinterpret_cast<Handle*>(file);
    std::int64_t size = h.target->input != nullptr
                            ? static_cast<std::int64_t>(h.target->input->Size())
                            : static_cast<std::int64_t>(h.context->length);
    std::int64_t base = mode == MSPACK_SYS_SEEK_START ? 0
                        : mode == MSPACK_SYS_SEEK_CUR ? static_cast<std::int64_t>(h.position)
                                                      : size;
    std::int64_t target = base + offset;
    if (target < 0 || target > size) {
        return -1;
    }
    h.position = static_cast<std::uint64_t>(target);
    return 0;
}

off_t Tell(mspack_file* file) {
    return static_cast<off_t>(reinterpret_cast<Handle*>(file)->position);
}

void Message(mspack_file*, const char*, ...) {}

// Zeroed: the KWAJ reader frees the name and extra fields of a header it gave up on
// before it set them.
void* Alloc(mspack_system*, size_t bytes) {
    return bytes <= MaxAllocation ? std::calloc(1, bytes) : nullptr;
}

void Free(void* p) {
    std::free(p);
}

void Copy(void* from, void* to, size_t bytes) {
    std::memmove(to, from, bytes);
}

const char* NameOf(Target& target) {
    return reinterpret_cast<const char*>(&target);
}

std::wstring Wide(const char* name, UINT codePage) {
    if (name == nullptr || *name == 0) {
        return {};
    }
    int n = ::MultiByteToWideChar(codePage, 0, name, -1, nullptr, 0);
    if (n <= 1) {
        return std::wstring(name, name + std::strlen(name));
    }
    std::wstring wide(static_cast<std::size_t>(n - 1), L'\0');
    ::MultiByteToWideChar(codePage, 0, name, -1, wide.data(), n);
    return wide;
}

class Walker {
public:
    Walker(ArchiveBytes& bytes, MemberSink& sink) : sink_(sink) {
        in_.input = &bytes;
        out_.output = &sink.Buffer();
        mspack_system& s = context_;
        s.open = Open;
        s.close = Close;
        s.read = Read;
        s.write = Write;
        s.seek = Seek;
        s.tell = Tell;
        s.message = Message;
        s.alloc = Alloc;
        s.free = Free;
        s.copy = Copy;
        s.null_ptr = nullptr;
        context_.limits = &sink.Limits();
        context_.sink = &sink;
    }

    ArchiveWalk Cabinet();
    ArchiveWalk Chm();
    ArchiveWalk Szdd();
    ArchiveWalk Kwaj();

private:
    enum class Step { Next, Passed, End, Stop };
    // Whether a member of `declared` bytes, `offset` bytes into its solid stream, may be
    // unpacked; said to the sink if not.
    bool Admit(std::uint64_t declared, std::uint64_t offset = 0) {
        if (declared > sink_.Room() || offset > sink_.Limits().maxTotalSize) {
            sink_.Skip(Skipped::Limit);
            return false;
        }
        return true;
    }
    // Unpacks one member through `extract` (the library's call) and hands it over;
    // `stated` is the length its header states (0 when unknown).
    template <typename Extract>
    Step Unpack(const std::wstring& name, std::uint64_t stated, Extract extract);
    // The library could not read the directory: damaged, or stopped.
    ArchiveWalk Unopened() {
        if (context_.stop) {
            return ArchiveWalk::Ended;
        }
        sink_.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }

    MemberSink& sink_;
    Context context_;
    Target in_;
    Target out_;
};

template <typename Extract>
Walker::Step Walker::Unpack(const std::wstring& name, std::uint64_t stated, Extract extract) {
    if (sink_.Stopped()) {
        return Step::Stop;
    }
    context_.cap = sink_.Room();
    // Room for the stated length at once: grown by doubling, the buffer would be copied
    // on the way and end up to twice the member's size. The old one goes first; the
    // pages are only touched as the data comes.
    std::vector<std::uint8_t>& out = *out_.output;
    std::uint64_t expected = std::min(stated, context_.cap);
    if (out.capacity() < expected) {
        std::vector<std::uint8_t>().swap(out);
        out.reserve(static_cast<std::size_t>(expected));
    }
    context_.length = 0;
    context_.overLimit = false;
    int error = extract(NameOf(out_));
    if (context_.stop) {
        return Step::Stop;
    }
    if (error != MSPACK_ERR_OK) {
        sink_.Skip(context_.overLimit ? Skipped::Limit : Skipped::Damaged);
        return context_.overLimit ? Step::End : Step::Passed;
    }
    context_.produced += context_.length;
    return sink_.Member(name, out_.output->data(), context_.length) ? Step::Next : Step::Stop;
}

ArchiveWalk Walker::Cabinet() {
    mscab_decompressor* cab = mspack_create_cab_decompressor(&context_);
    if (cab == nullptr) {
        sink_.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    ArchiveWalk walk = ArchiveWalk::Done;
    mscabd_cabinet* cabinet = cab->open(cab, NameOf(in_));
    if (cabinet == nullptr) {
        walk = Unopened();
    }
    std::uint32_t index = 0;
    for (mscabd_file* file = cabinet != nullptr ? cabinet->files : nullptr; file != nullptr;
         file = file->next) {
        UINT codePage = (file->attribs & MSCAB_ATTRIB_UTF_NAME) != 0 ? CP_UTF8 : CP_ACP;
        const std::wstring name = Wide(file->filename, codePage);
        MemberInfo entry;
        entry.container = ContainerKind::Cabinet;
        entry.index = ++index;
        entry.name = name;
        entry.storedName = file->filename != nullptr ? file->filename : "";
        entry.size = file->length;
        if (!sink_.Describe(entry)) {
            walk = ArchiveWalk::Ended;
            break;
        }
        // A file far into its folder costs the unpacking of everything before it.
        if (!Admit(file->length, static_cast<std::uint64_t>(file->offset))) {
            continue;
        }
        Step step = Unpack(name, file->length,
                           [&](const char* out) { return cab->extract(cab, file, out); });
        if (step == Step::Stop) {
            walk = ArchiveWalk::Ended;
            break;
        }
        if (step == Step::End) {
            break;
        }
    }
    if (cabinet != nullptr) {
        cab->close(cab, cabinet);
    }
    mspack_destroy_cab_decompressor(cab);
    return walk;
}

ArchiveWalk Walker::Chm() {
    mschm_decompressor* chm = mspack_create_chm_decompressor(&context_);
    if (chm == nullptr) {
        sink_.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    ArchiveWalk walk = ArchiveWalk::Done;
    mschmd_header* header = chm->open(chm, NameOf(in_));
    if (header == nullptr) {
        walk = Unopened();
    }
    for (mschmd_file* file = header != nullptr ? header->files : nullptr; file != nullptr;
         file = file->next) {
        if (file->length <= 0) {
            continue; // folders and empty files
        }
        if (!Admit(static_cast<std::uint64_t>(file->length),
                   static_cast<std::uint64_t>(std::max<off_t>(file->offset, 0)))) {
            continue;
        }
        const char* name = file->filename;
        while (name != nullptr && *name == '/') {
            ++name;
        }
        Step step = Unpack(Wide(name, CP_UTF8), static_cast<std::uint64_t>(file->length),
                           [&](const char* out) { return chm->extract(chm, file, out); });
        if (step == Step::Stop) {
            walk = ArchiveWalk::Ended;
            break;
        }
        if (step == Step::End) {
            break;
        }
    }
    if (header != nullptr) {
        chm->close(chm, header);
    }
    mspack_destroy_chm_decompressor(chm);
    return walk;
}

ArchiveWalk Walker::Szdd() {
    msszdd_decompressor* szdd = mspack_create_szdd_decompressor(&context_);
    if (szdd == nullptr) {
        sink_.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    ArchiveWalk walk = ArchiveWalk::Done;
    msszddd_header* header = szdd->open(szdd, NameOf(in_));
    if (header == nullptr) {
        walk = Unopened();
    } else {
        // The header states the unpacked length: data that ends before it was cut short.
        std::size_t length = static_cast<std::size_t>(std::max<off_t>(header->length, 0));
        if (Admit(length) && Unpack({}, length, [&](const char* out) {
                                 int error = szdd->extract(szdd, header, out);
                                 return error == MSPACK_ERR_OK && context_.length < length
                                            ? MSPACK_ERR_DECRUNCH
                                            : error;
                             }) == Step::Stop) {
            walk = ArchiveWalk::Ended;
        }
        szdd->close(szdd, header);
    }
    mspack_destroy_szdd_decompressor(szdd);
    return walk;
}

ArchiveWalk Walker::Kwaj() {
    mskwaj_decompressor* kwaj = mspack_create_kwaj_decompressor(&context_);
    if (kwaj == nullptr) {
        sink_.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    ArchiveWalk walk = ArchiveWalk::Done;
    mskwajd_header* header = kwaj->open(kwaj, NameOf(in_));
    if (header == nullptr) {
        walk = Unopened();
    } else {
        // The stored name, when the header keeps one; the length is only known when it
        // keeps that too (0 otherwise), and the room holds while unpacking either way.
        std::wstring name = Wide(header->filename, CP_ACP);
        if (Admit(static_cast<std::uint64_t>(std::max<off_t>(header->length, 0))) &&
            Unpack(name, static_cast<std::uint64_t>(std::max<off_t>(header->length, 0)),
                   [&](const char* out) { return kwaj->extract(kwaj, header, out); }) ==
                Step::Stop) {
            walk = ArchiveWalk::Ended;
        }
        kwaj->close(kwaj, header);
    }
    mspack_destroy_kwaj_decompressor(kwaj);
    return walk;
}

} // namespace

bool LooksLikeMsPack(const std::uint8_t* data, std::size_t size) {
    return KindOf(data, size) != Kind::None;
}

ArchiveWalk WalkMsPack(ArchiveBytes& bytes, MemberSink& sink) {
    std::size_t headSize = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.Size(), 8));
    const std::uint8_t* head = bytes.At(0, headSize);
    Kind kind = head != nullptr ? KindOf(head, headSize) : Kind::None;
    Walker walker(bytes, sink);
    switch (kind) {
    case Kind::Cabinet:
        return walker.Cabinet();
    case Kind::Chm:
        return walker.Chm();
    case Kind::Szdd:
        return walker.Szdd();
    case Kind::Kwaj:
        return walker.Kwaj();
    case Kind::None:
        break;
    }
    return ArchiveWalk::Done;
}

} // namespace Quorin
