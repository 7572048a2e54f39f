#pragma once
// The permission bits of a path (links followed), for asserting on modes.
#include <sys/stat.h>

#include <filesystem>

namespace velmora::testing {

inline mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace velmora::testing
