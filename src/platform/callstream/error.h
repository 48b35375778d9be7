#pragma once

#include <string>

namespace callstream {

enum class ErrorKind {
    InvalidSettings, // picture size, frame rate or unit limit the stream cannot use
    InputSize,       // a picture whose byte count is not width * height * 4
    Codec,           // OpenH264 would not start or refused a picture
    FrameTooLarge,   // an encoded picture needs more units than a header can count
};

struct Error {
    ErrorKind kind = ErrorKind::Codec;
    std::string message; // one line for the user, e.g. "video picture of 1000 bytes, expected 1228800 (640 x 480)"
};

} // namespace callstream
