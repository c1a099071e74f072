#pragma once
// A member decoded from a container too large to hold in memory, written to a temporary
// file of the engine's own as it is decoded: nobody else may open it, and it is gone once
// closed (a stop and a crash included).

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace Quorin {

class SpilledMember {
public:
    SpilledMember() = default;
    SpilledMember(const SpilledMember&) = delete;
    SpilledMember& operator=(const SpilledMember&) = delete;
    ~SpilledMember() { Close(); }

    // Makes the temporary file in the user's temp folder; false when none can be made
    // there, or the folder lies on the Linux root (the bytes are then held in memory).
    bool Open();
    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    // Appends the bytes; false when they could not all be written (a full disk).
    bool Append(const std::uint8_t* data, std::size_t size);
    std::uint64_t Size() const { return size_; }
    HANDLE Handle() const { return file_; }
    // Closes (and so deletes) the file.
    void Close();

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::uint64_t size_ = 0;
};

} // namespace Quorin
