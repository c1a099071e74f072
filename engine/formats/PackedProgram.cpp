#include "formats/PackedProgram.h"

#include "emu/Unpacker.h"

#include <windows.h>

namespace Quorin {

namespace {

bool EmulationOff() {
    wchar_t value[8];
    DWORD length = GetEnvironmentVariableW(L"QUORIN_EMULATION", value, 8);
    return length == 1 && value[0] == L'0';
}

} // namespace

bool LooksLikePackedProgram(const std::uint8_t* data, std::size_t size) {
    return Emu::LooksPacked(data, size);
}

ArchiveWalk WalkPackedProgram(ArchiveBytes& bytes, MemberSink& sink) {
    const std::uint8_t* data = bytes.Whole();
    if (data == nullptr || EmulationOff()) {
        return ArchiveWalk::Done;
    }
    Emu::EmulationLimits limits;
    Emu::UnpackResult result = Emu::Unpack(data, static_cast<std::size_t>(bytes.Size()), limits,
                                           [&sink] { return sink.Stopped(); });
    if (result.outcome == Emu::UnpackOutcome::Stopped) {
        return ArchiveWalk::Ended;
    }
    if (result.outcome != Emu::UnpackOutcome::Unpacked) {
        return ArchiveWalk::Done; // scanned as it is: not reported as left unexamined
    }
    if (result.image.size() > sink.Room()) {
        sink.Skip(Skipped::Limit);
        return ArchiveWalk::Done;
    }
    return sink.Member(L"unpacked", result.image.data(), result.image.size()) ? ArchiveWalk::Done
                                                                              : ArchiveWalk::Ended;
}

} // namespace Quorin
