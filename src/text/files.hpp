#pragma once
// Reading and writing configuration files.
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::text {

// Reads a file as UTF-8 (invalid bytes → U+FFFD) with CR LF and lone CR turned into LF.
// Throws velmora::OsError on failure.
std::string read_config_file(const std::filesystem::path& path);

// Reads the raw bytes of a file. Throws velmora::OsError on failure.
std::string read_file_bytes(const std::filesystem::path& path);

// Writes text back in place: the same inode (truncate and write), so permission bits
// and ownership are kept. Creates the file (mode 0666 & ~umask) when missing.
// Throws velmora::OsError on failure.
void write_config_file(const std::filesystem::path& path, std::string_view text);

}  // namespace velmora::text
