// The exception type of the engine binding: directory failures and a refused scanner
// instance. Library and base-instance failures are plain std::runtime_error.
#pragma once

#include <stdexcept>
#include <string>

namespace AvCore {

class AvCoreException : public std::runtime_error {
public:
    explicit AvCoreException(const std::string& message) : std::runtime_error(message) {}
    explicit AvCoreException(const char* message) : std::runtime_error(message) {}
};

} // namespace AvCore
