#pragma once
// Trees whose files may be hard links to files that must never change: the staging tree is
// made of links to the checkout's files rather than copies of them. While such a tree is
// registered, every in-place write primitive (text::write_config_file, fsops' chmod, times
// and overwriting copies) first gives a linked file in it an inode of its own, so an edit
// of a staged file can never reach the checkout through the link.
#include <filesystem>

namespace velmora::shared_inodes {

// Registers `root` (an existing directory) for as long as the object lives.
class LinkedTree {
  public:
    explicit LinkedTree(const std::filesystem::path& root);
    ~LinkedTree();
    LinkedTree(const LinkedTree&) = delete;
    LinkedTree& operator=(const LinkedTree&) = delete;

  private:
    std::filesystem::path root_;
};

// When `path` (links followed) is a regular file inside a registered tree and shares its
// inode with another name, replaces it by a copy of its own (same bytes, mode and times)
// in one rename. Anything else is left alone. Throws velmora::OsError.
void detach(const std::filesystem::path& path);

}  // namespace velmora::shared_inodes
