#pragma once
// Errors that end a run. The progress screen is the one place that catches them and
// shows their message as "[ERROR] {message}".
#include <filesystem>
#include <stdexcept>
#include <string>

namespace velmora {

class InstallerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A failed system call: carries errno and the path it concerned.
// what() reads "{strerror}: {path}" (or just "{strerror}" without a path).
class OsError : public InstallerError {
  public:
    OsError(int err, const std::filesystem::path& path);
    OsError(int err, const std::filesystem::path& path, const std::string& message);
    int error_code() const noexcept { return err_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    bool permission_denied() const noexcept;

  private:
    int err_;
    std::filesystem::path path_;
};

}  // namespace velmora
