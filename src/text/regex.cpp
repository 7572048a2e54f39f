/*
 * Compiles patterns with PCRE2 and runs searches and replacements on the compiled code. The
 * constructor rewrites the white-space escapes first; after that every search goes through
 * Impl::run, which makes one attempt and copies the group offsets into a Match. find_all, sub and
 * subn repeat run by way of for_each_match, so they agree on where the matches lie, and subn has
 * expand fill in its template for each one. A Match only views the subject, so that text must
 * outlive it.
 */
#include "text/regex.hpp"

// Must come before pcre2.h, which uses it to map the unsuffixed names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

#include "text/whitespace.hpp"

namespace velmora::text {

namespace {

// Every code point that is not white space, as a class body. Used for \S inside a
// bracket expression, where a negated class cannot be nested.
constexpr const char* kNonSpaceClassBody =
    "\\x{00}-\\x{08}\\x{0E}-\\x{1B}\\x{21}-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}"
    "\\x{1681}-\\x{1FFF}\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}"
    "\\x{2060}-\\x{2FFF}\\x{3001}-\\x{10FFFF}";

// PCRE2's \s is not our white-space set: rewrite \s and \S (outside and inside bracket
// expressions) into explicit classes. Escaped backslashes, \Q…\E literals and POSIX
// classes such as [:alpha:] are copied through untouched.
std::string rewrite_space_classes(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        // An escape is consumed as a pair, so \[ and \] do not change in_class, and the s after an
        // escaped backslash is not taken for \s.
        if (c == '\\' && i + 1 < p.size()) {
            const char n = p[i + 1];
            if (n == 'Q') {  // literal run up to \E (or the end)
                const std::size_t e = p.find("\\E", i + 2);
                const std::size_t stop = e == std::string_view::npos ? p.size() : e + 2;
                out.append(p.substr(i, stop - i));
                i = stop;
                continue;
            }
            if (n == 's') {
                out += in_class ? std::string(kSpaceClassBody)
                                : "[" + std::string(kSpaceClassBody) + "]";
            } else if (n == 'S') {
                out += in_class ? std::string(kNonSpaceClassBody)
                                : "[^" + std::string(kSpaceClassBody) + "]";
            } else {
                out.push_back(c);
                out.push_back(n);
            }
            i += 2;
            continue;
        }
        // The characters right after the bracket are handled here because a ] in first place does
        // not close the class. In []\s] the class must still count as open at \s, or a nested
        // bracket would be written into it.
        if (!in_class && c == '[') {
            in_class = true;
            out.push_back(c);
            ++i;
            if (i < p.size() && p[i] == '^')
                out.push_back(p[i++]);
            if (i < p.size() && p[i] == ']')
                out.push_back(p[i++]);  // a leading ] is literal
            continue;
        }
        // The ] that ends a POSIX class must not end the bracket expression: in [[:alpha:]\s] the
        // \s is still inside. Without a closing :] the [ is copied as an ordinary character.
        if (in_class && c == '[' && i + 1 < p.size() &&
            (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
            const char kind = p[i + 1];
            const std::size_t e = p.find(std::string{kind, ']'}, i + 2);
            if (e != std::string_view::npos) {
                out.append(p.substr(i, e + 2 - i));
                i = e + 2;
                continue;
            }
        }
        if (in_class && c == ']')
            in_class = false;
        out.push_back(c);
        ++i;
    }
    return out;
}

// Owns the result block of one match attempt. Each attempt has its own, so threads sharing a Regex
// do not write to the same block.
struct MatchData {
    pcre2_match_data* md;
    explicit MatchData(const pcre2_code* code)
        : md(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (!md)
            throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(md); }
};

}  // namespace

// Owns the compiled pattern. code stays null when compiling fails, and pcre2_code_free accepts
// that when the constructor throws.
struct Regex::Impl {
    pcre2_code* code = nullptr;
    ~Impl() { pcre2_code_free(code); }

    // One match attempt; fills `out` and returns true on success.
    bool run(std::string_view subject, std::size_t from, uint32_t options, Match& out) const {
        MatchData data(code);
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                   subject.size(), from, options, data.md, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL)
            return false;
        // Other negative codes, such as an exceeded match limit, are errors and must not pass for
        // "no match".
        if (rc < 0) {
            PCRE2_UCHAR buf[256];
            pcre2_get_error_message(rc, buf, sizeof buf);
            throw std::runtime_error(std::string("regex match failed: ") +
                                     reinterpret_cast<const char*>(buf));
        }
        uint32_t count = 0;
        pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.md);
        out.subject = subject;
        out.groups.assign(count + 1, {});
        // rc is one more than the highest group that took part, so later groups keep their
        // unmatched default. For (a)|(b)|(c) on b, rc is 3: group 1 is unset, group 2 is 0 to 1,
        // and group 3 is never reached although groups has four entries.
        for (uint32_t g = 0; g <= count && g < static_cast<uint32_t>(rc); ++g) {
            if (ov[2 * g] == PCRE2_UNSET)
                continue;
            out.groups[g] = {ov[2 * g], ov[2 * g + 1], true};
        }
        return true;
    }

    // Walks the non-overlapping matches left to right, each search starting where the last
    // match ended: after an empty match the next one may not be empty at the same place.
    template <class F>
    void for_each_match(std::string_view subject, std::size_t count, F&& f) const {
        std::size_t pos = 0;
        std::size_t n = 0;
        uint32_t options = 0;
        // pos may equal the size, since an empty match can still lie at the very end.
        while (pos <= subject.size() && (count == 0 || n < count)) {
            Match m;
            if (!run(subject, pos, options, m))
                break;
            f(m);
            ++n;
            pos = m.end();
            // Without this option an empty match would be found again at the same place for ever.
            // For a* on ba the matches are 0 to 0, 1 to 2 and 2 to 2; the next attempt at 2 may
            // not be empty, finds nothing and ends the loop.
            options = m.start() == m.end() ? PCRE2_NOTEMPTY_ATSTART : 0;
        }
    }
};

// An index out of range gives an empty view here, whereas start() and end() throw for it.
std::string_view Match::group(std::size_t i) const {
    if (!matched(i))
        return {};
    return subject.substr(groups[i].start, groups[i].end - groups[i].start);
}

// pattern_ keeps the text as the caller wrote it, for pattern() and the error message; only the
// rewritten form is compiled.
Regex::Regex(std::string_view pattern, unsigned flags)
    : impl_(std::make_unique<Impl>()), pattern_(pattern) {
    const std::string rewritten = rewrite_space_classes(pattern);
    // Invalid UTF-8 in a subject never matches instead of failing the whole match.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (flags & kMultiline)
        options |= PCRE2_MULTILINE;
    if (flags & kCaseInsensitive)
        options |= PCRE2_CASELESS;
    if (flags & kDotAll)
        options |= PCRE2_DOTALL;
    int err = 0;
    PCRE2_SIZE offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rewritten.data()), rewritten.size(),
                                options, &err, &offset, nullptr);
    if (!impl_->code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        throw std::invalid_argument("bad regular expression '" + pattern_ +
                                    "': " + reinterpret_cast<const char*>(buf));
    }
    // The result can be ignored because pcre2_match falls back to its interpreter when there is no
    // JIT code.
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // optional speed-up
}

// Defaulted here, where Impl is complete, because unique_ptr needs that to delete it. A moved-from
// Regex has no impl_ and must not be used for matching until it is assigned again.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// An offset past the end is answered here, as PCRE2 would report it as an error and run would
// throw. The whole subject is passed along with the offset, so lookbehind and \b still see the
// text before from.
std::optional<Match> Regex::search(std::string_view subject, std::size_t from) const {
    Match m;
    if (from > subject.size() || !impl_->run(subject, from, 0, m))
        return std::nullopt;
    return m;
}

std::optional<Match> Regex::match(std::string_view subject) const {
    Match m;
    if (!impl_->run(subject, 0, PCRE2_ANCHORED, m))
        return std::nullopt;
    return m;
}

// Anchoring both ends makes PCRE2 backtrack until a match reaches the end: a|ab covers ab here,
// while match() stops at a. Unlike $, it does not allow for a final line feed.
std::optional<Match> Regex::fullmatch(std::string_view subject) const {
    Match m;
    if (!impl_->run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, m))
        return std::nullopt;
    return m;
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> out;
    impl_->for_each_match(subject, 0, [&](const Match& m) { out.push_back(m); });
    return out;
}

namespace {

// Expands a replacement template: \1..\99, \g<number> and \g<name> insert a group (an
// unknown group throws std::invalid_argument); \\ is a backslash; \n \t \r \f \v \a \b are
// the usual control characters; any other backslash sequence stays as written.
std::string expand(std::string_view tpl, const Match& m, const Regex& re) {
    std::string out;
    for (std::size_t i = 0; i < tpl.size(); ++i) {
        const char c = tpl[i];
        // A lone backslash at the end of the template has nothing to escape and is copied.
        if (c != '\\' || i + 1 >= tpl.size()) {
            out.push_back(c);
            continue;
        }
        const char n = tpl[++i];
        // At most two digits are read: \12 is group 12, \123 is group 12 followed by 3, and \0 is
        // the whole match. To put a digit after group 1, write \g<1>0.
        if (n >= '0' && n <= '9') {
            std::size_t g = static_cast<std::size_t>(n - '0');
            if (i + 1 < tpl.size() && tpl[i + 1] >= '0' && tpl[i + 1] <= '9') {
                g = g * 10 + static_cast<std::size_t>(tpl[++i] - '0');
            }
            // group_count includes group 0, so the highest valid number is one less. A group that
            // exists but took no part inserts nothing.
            if (g >= m.group_count())
                throw std::invalid_argument("invalid group reference");
            out += m.group(g);
            continue;
        }
        // A \g without < falls through to the switch and stays as written.
        if (n == 'g' && i + 1 < tpl.size() && tpl[i + 1] == '<') {
            const std::size_t close = tpl.find('>', i + 2);
            if (close == std::string_view::npos)
                throw std::invalid_argument("missing > in group reference");
            const std::string_view name = tpl.substr(i + 2, close - i - 2);
            std::size_t g = 0;
            bool numeric = !name.empty();
            for (char d : name) {
                if (d < '0' || d > '9')
                    numeric = false;
            }
            if (numeric) {
                for (char d : name) g = g * 10 + static_cast<std::size_t>(d - '0');
            } else {
                const int idx = re.group_index(name);
                if (idx < 0)
                    throw std::invalid_argument("unknown group name");
                g = static_cast<std::size_t>(idx);
            }
            if (g >= m.group_count())
                throw std::invalid_argument("invalid group reference");
            out += m.group(g);
            // The loop's own increment then steps over the >.
            i = close;
            continue;
        }
        switch (n) {
            case '\\':
                out.push_back('\\');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'v':
                out.push_back('\v');
                break;
            case 'a':
                out.push_back('\a');
                break;
            case 'b':
                out.push_back('\b');
                break;
            default:  // unknown escapes stay as written
                out.push_back('\\');
                out.push_back(n);
        }
    }
    return out;
}

}  // namespace

// Copies the gap before each match, then the expanded template; last is the end of the subject
// text dealt with so far. Replacing b with X in abcb appends a, X, c, X and returns aXcX with 2.
// The template is expanded only when something matches, so a bad group reference goes unreported
// without a match.
std::pair<std::string, std::size_t> Regex::subn(std::string_view replacement,
                                                std::string_view subject, std::size_t count) const {
    std::string out;
    std::size_t last = 0, n = 0;
    impl_->for_each_match(subject, count, [&](const Match& m) {
        out.append(subject.substr(last, m.start() - last));
        out += expand(replacement, m, *this);
        last = m.end();
        ++n;
    });
    out.append(subject.substr(last));
    return {std::move(out), n};
}

std::string Regex::sub(std::string_view replacement, std::string_view subject,
                       std::size_t count) const {
    return subn(replacement, subject, count).first;
}

// The text returned by fn is inserted as it is; backslashes in it are not expanded.
std::string Regex::sub(const std::function<std::string(const Match&)>& fn, std::string_view subject,
                       std::size_t count) const {
    std::string out;
    std::size_t last = 0;
    impl_->for_each_match(subject, count, [&](const Match& m) {
        out.append(subject.substr(last, m.start() - last));
        out += fn(m);
        last = m.end();
    });
    out.append(subject.substr(last));
    return out;
}

int Regex::group_index(std::string_view name) const {
    // PCRE2 wants a zero-terminated name, which a string_view does not promise.
    const std::string n(name);
    const int rc =
        pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
    // Negative codes cover an unknown name and also one shared by several groups.
    return rc < 0 ? -1 : rc;
}

std::string regex_escape(std::string_view literal) {
    // Only ASCII characters are listed, so the bytes of a multi-byte UTF-8 character are never
    // split by a backslash.
    static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        if (kSpecial.find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace velmora::text
