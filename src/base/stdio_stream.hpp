#pragma once
// Standard output and error without <iostream>: that header's static initialiser (eight
// stream objects and the classic locale) ran before main on every start. Text goes to the
// C streams as std::cout and std::cerr sent it (they are synchronised with stdio).
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string_view>

namespace velmora::stdio {

// Writes text to a C stream; flush says whether to flush it afterwards.
void write(std::FILE* stream, std::string_view text, bool flush = false);

// A std::streambuf that hands every character on to a C stream at once.
class FileStreambuf : public std::streambuf {
  public:
    explicit FileStreambuf(std::FILE* file) : file_(file) {}

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    std::FILE* file_;
};

// A std::ostream over a C stream, for code that writes to a stream it is given.
class FileOstream : private FileStreambuf, public std::ostream {
  public:
    explicit FileOstream(std::FILE* file) : FileStreambuf(file), std::ostream(this) {}
};

}  // namespace velmora::stdio
