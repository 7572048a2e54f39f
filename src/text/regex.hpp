#pragma once
// Perl-style regular expressions over PCRE2 in UTF + UCP mode, compiled once per Regex.
// `\s` and `\S` (outside and inside brackets) are rewritten to the installer's exact
// white-space set before compiling. A Regex is immutable and may be shared by threads;
// keep patterns in function-local statics so each is compiled once.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::text {

enum RegexFlag : unsigned {
    kNone = 0,
    kMultiline = 1u << 0,        // ^ and $ at every line
    kCaseInsensitive = 1u << 1,  // Unicode case folding
    kDotAll = 1u << 2,           // . matches a line feed too
};

// One match: offsets are byte offsets into the subject.
struct Match {
    struct Group {
        std::size_t start = 0;
        std::size_t end = 0;
        bool matched = false;
    };
    std::string_view subject;
    std::vector<Group> groups;  // [0] is the whole match

    std::size_t start(std::size_t i = 0) const { return groups.at(i).start; }
    std::size_t end(std::size_t i = 0) const { return groups.at(i).end; }
    bool matched(std::size_t i) const { return i < groups.size() && groups[i].matched; }
    // The text of group i ("" when it did not take part).
    std::string_view group(std::size_t i = 0) const;
    std::string str(std::size_t i = 0) const { return std::string(group(i)); }
    // Named groups: look the index up with Regex::group_index(name).
    std::size_t group_count() const { return groups.size(); }
};

class Regex {
  public:
    // Throws std::invalid_argument with PCRE2's message on a bad pattern.
    explicit Regex(std::string_view pattern, unsigned flags = kNone);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // First match at or after byte offset `from`.
    std::optional<Match> search(std::string_view subject, std::size_t from = 0) const;
    // A match that starts at the start of the subject.
    std::optional<Match> match(std::string_view subject) const;
    // A match that covers the whole subject.
    std::optional<Match> fullmatch(std::string_view subject) const;
    bool contains(std::string_view subject) const { return search(subject).has_value(); }
    // Every non-overlapping match, left to right (an empty match advances one character).
    std::vector<Match> find_all(std::string_view subject) const;

    // Replace matches (all when count == 0). The template may use \1..\99, \g<n>,
    // \g<name> and the escapes \\ \n \t; unmatched groups insert "".
    std::string sub(std::string_view replacement, std::string_view subject,
                    std::size_t count = 0) const;
    std::string sub(const std::function<std::string(const Match&)>& fn, std::string_view subject,
                    std::size_t count = 0) const;
    // Number of substitutions made by the last form, returned together with the text.
    std::pair<std::string, std::size_t> subn(std::string_view replacement, std::string_view subject,
                                             std::size_t count = 0) const;

    // Index of a named group, or -1.
    int group_index(std::string_view name) const;
    const std::string& pattern() const { return pattern_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string pattern_;
};

// Puts a backslash before every character of `literal` that is special in a pattern
// (metacharacters, '-', '&', '~', '#' and white space), so the result matches it literally.
std::string regex_escape(std::string_view literal);

}  // namespace velmora::text
