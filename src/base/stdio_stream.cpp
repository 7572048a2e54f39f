/*
 * Forwards stream output to C stdio without a buffer of its own, so both kinds of output keep
 * their order.
 */
#include "base/stdio_stream.hpp"

namespace velmora::stdio {

void write(std::FILE* stream, std::string_view text, bool flush) {
    std::fwrite(text.data(), 1, text.size(), stream);
    if (flush) {
        std::fflush(stream);
    }
}

FileStreambuf::int_type FileStreambuf::overflow(int_type ch) {
    // A call with eof carries no character; returning anything but eof reports success.
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::not_eof(ch);
    }
    return std::fputc(ch, file_) == EOF ? traits_type::eof() : ch;
}

std::streamsize FileStreambuf::xsputn(const char* s, std::streamsize n) {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), file_));
}

int FileStreambuf::sync() {
    return std::fflush(file_) == 0 ? 0 : -1;
}

}  // namespace velmora::stdio
