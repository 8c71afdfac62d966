#pragma once

#include <stdexcept>
#include <string>

namespace imaging {

// The one error type of the program: its text is exactly what the user reads.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file or size beyond what this machine can hold, as opposed to a malformed file.
class OutOfResources : public Error {
public:
    OutOfResources() : Error("Out of system resources") {}
};

// printf-style formatting for the user-visible messages.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The system's description of an errno value, without trailing white space or full stops.
std::string systemErrorText(int err);

} // namespace imaging
