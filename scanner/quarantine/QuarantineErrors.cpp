#include "QuarantineErrors.h"

namespace Quarantine {
namespace {

constexpr const char* kPrefix = "Quarantine error: ";

} // namespace

QuarantineException::QuarantineException(const std::string& message)
    : std::runtime_error(kPrefix + message) {}

QuarantineException::QuarantineException(FullText, const std::string& text)
    : std::runtime_error(text) {}

IOError::IOError(const std::string& message, std::uint32_t errorCode)
    : QuarantineException(FullText{}, kPrefix + message +
                                          " [GetLastError() = " + std::to_string(errorCode) + "]"),
      errorCode_(errorCode) {}

InvalidIdentifier::InvalidIdentifier(int identifier)
    : QuarantineException("Invalid identifier '" + std::to_string(identifier) + "'") {}

void ThrowLastError(const std::string& message) {
    const DWORD code = ::GetLastError();
    throw IOError(message, code);
}

} // namespace Quarantine
