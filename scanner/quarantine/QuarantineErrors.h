// The exceptions the quarantine store raises. what() is "Quarantine error: " + message;
// IOError adds " [GetLastError() = " + code + "]" and keeps the code.
#pragma once

#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Quarantine {

class QuarantineException : public std::runtime_error {
public:
    explicit QuarantineException(const std::string& message);

protected:
    // For subclasses that build the whole text themselves.
    struct FullText {};
    QuarantineException(FullText, const std::string& text);
};

class IOError : public QuarantineException {
public:
    IOError(const std::string& message, std::uint32_t errorCode);
    std::uint32_t ErrorCode() const noexcept { return errorCode_; }

private:
    std::uint32_t errorCode_;
};

class InvalidIdentifier : public QuarantineException {
public:
    explicit InvalidIdentifier(int identifier);
};

class CorruptedContainer : public QuarantineException {
public:
    using QuarantineException::QuarantineException;
};

class InvalidParameter : public QuarantineException {
public:
    using QuarantineException::QuarantineException;
};

// Raises IOError with message and the calling thread's GetLastError().
[[noreturn]] void ThrowLastError(const std::string& message);

} // namespace Quarantine
