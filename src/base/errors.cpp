/*
 * Builds the message of a failed system call from errno and path, and keeps both for callers that
 * need to tell failures apart.
 */
#include "base/errors.hpp"

#include <cerrno>
#include <cstring>

namespace velmora {

namespace {
std::string describe(int err, const std::filesystem::path& path) {
    std::string text = std::strerror(err);
    if (!path.empty())
        text += ": " + path.string();
    return text;
}
}  // namespace

OsError::OsError(int err, const std::filesystem::path& path)
    : InstallerError(describe(err, path)), err_(err), path_(path) {}

// The given message replaces the strerror text altogether.
OsError::OsError(int err, const std::filesystem::path& path, const std::string& message)
    : InstallerError(message), err_(err), path_(path) {}

bool OsError::permission_denied() const noexcept {
    return err_ == EACCES || err_ == EPERM;
}

}  // namespace velmora
