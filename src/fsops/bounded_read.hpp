#pragma once
// Reading state files as untrusted input with bounded memory: line by line, a line longer
// than the bound skipped without keeping it, and whole files only below a size bound.
// Files are opened without following a link in their last component.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"

namespace velmora::fsops {

class BoundedLineReader {
  public:
    enum class Got { line, too_long, end };

    // Throws OsError when the file cannot be opened.
    BoundedLineReader(const std::filesystem::path& file, std::size_t max_line);

    // The next line without its line feed. A line longer than max_line gives too_long
    // (and an empty `line`): the rest of it is read past, never kept. Throws OsError.
    Got next(std::string& line);
    // The number of the line last returned (1 for the first).
    std::size_t number() const { return number_; }

  private:
    bool fill();

    std::filesystem::path file_;
    UniqueFd fd_;
    std::size_t max_line_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
    bool eof_ = false;
};

// The whole content of `file` when it holds at most `max_bytes`; nullopt when it holds
// more (nothing beyond the bound is read). Throws OsError.
std::optional<std::string> read_bounded_file(const std::filesystem::path& file,
                                             std::size_t max_bytes);

}  // namespace velmora::fsops
