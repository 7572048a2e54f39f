/*
 * Builds and tears down the surroundings of a test: throwaway directories, environment overrides
 * and fake programs written as shell scripts. The fake programs rest on the other two, since their
 * scripts are files in a temporary tree and PATH is changed through a scoped override. Destructors
 * undo the changes, so overrides of one variable must end in reverse order of their creation.
 */
#include "support/test_env.hpp"

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/environment.hpp"

namespace velmora::testing {

TempTree::TempTree(Under where) {
    const fs::path parent =
        where == Under::home ? *environment::home_dir() : fs::temp_directory_path();
    std::string tmpl = (parent / "velmora-test-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, so root_ can only be taken from it afterwards.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
}

TempTree::~TempTree() {
    std::error_code ec;
    // Make everything removable again (tests may drop permissions).
    for (auto it = fs::recursive_directory_iterator(
             root_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Adding rights follows links, so a linked directory is skipped lest its target outside
        // the tree be changed. A real one is opened up before increment descends into it.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
}

fs::path TempTree::write(const fs::path& rel, const std::string& content, int mode) const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    // Set after writing, so a read-only mode does not block the write and the umask has no say.
    fs::permissions(p, static_cast<fs::perms>(mode));
    return p;
}

fs::path TempTree::mkdir(const fs::path& rel) const {
    fs::create_directories(root_ / rel);
    return root_ / rel;
}

fs::path TempTree::symlink(const fs::path& target, const fs::path& rel) const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
    return p;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str()))
        old_ = v;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

FakeBin::FakeBin(Placement placement) {
    if (placement == Placement::off_path)
        return;
    const char* path = std::getenv("PATH");
    std::string value = tree_.root().string() + ":" + (path ? path : "/usr/bin:/bin");
    path_env_.emplace("PATH", value);
}

FakeBin::~FakeBin() = default;

fs::path FakeBin::add(const std::string& name, const std::string& script) {
    return tree_.write(name, "#!/bin/sh\n" + script + "\n", 0755);
}

fs::path FakeBin::add_recording(const std::string& name, const std::string& output, int status) {
    fs::path log = tree_.root() / (name + ".calls");
    fs::path out = tree_.write(name + ".out", output);
    std::ostringstream s;
    // The output is printed from a file, so quotes or dollar signs in it never reach the shell.
    // Called as `name -a "b c"`, the script appends the line `-a b c`.
    s << "echo \"$*\" >> '" << log.string() << "'\n"
      << "cat '" << out.string() << "'\n"
      << "exit " << status;
    return add(name, s.str());
}

std::vector<std::string> FakeBin::calls(const std::string& name) const {
    std::vector<std::string> lines;
    // A fake that was never called has no such file, which gives an empty list.
    std::ifstream in(tree_.root() / (name + ".calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int sh(const std::string& command) {
    int rc = std::system(command.c_str());
    // system() returns a wait status: `exit 3` arrives as 768 and is decoded to 3, while death by
    // a signal gives -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

}  // namespace velmora::testing
