/*
 * Turns a drawn canvas into text and checks it against a stored file. frame_dump writes the
 * characters first and then one layer each for foreground, background and style, so a change of
 * colour alone still alters the text. expect_frame either stores that text as the new expectation
 * or compares it byte for byte, and only after a mismatch splits both sides into lines to describe
 * the difference.
 */
#include "support/frames.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::testing {

namespace {

char hex_digit(int v) {
    return "0123456789abcdef"[v & 15];
}

char colour_code(int c) {
    return c == tui::kDefaultColor ? '.' : hex_digit(c);
}

// The four flags are separate bits, so each combination has its own digit: bold with underline is
// 1 + 4 = 5, all four give 15, written 'f'.
char style_code(const tui::CellStyle& s) {
    const int bits =
        (s.bold ? 1 : 0) | (s.reverse ? 2 : 0) | (s.underline ? 4 : 0) | (s.dim ? 8 : 0);
    return bits == 0 ? '.' : hex_digit(bits);
}

template <class F>
void layer(std::ostringstream& out, const tui::Canvas& c, const char* title, F code) {
    out << "== " << title << "\n";
    for (int y = 0; y < c.height(); ++y) {
        std::string row;
        for (int x = 0; x < c.width(); ++x) {
            row += code(c.at(x, y));
        }
        // A row "..1.." becomes "..1", and one wholly in defaults becomes an empty line; it is
        // still written, so each layer keeps one line per canvas row.
        while (!row.empty() && row.back() == '.') {
            row.pop_back();
        }
        out << row << "\n";
    }
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) {
        out.push_back(l);
    }
    return out;
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_all(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

std::string frame_dump(const tui::Canvas& canvas) {
    std::ostringstream out;
    out << "== text " << canvas.width() << "x" << canvas.height() << "\n";
    for (int y = 0; y < canvas.height(); ++y) {
        out << canvas.row_text(y) << "\n";
    }
    layer(out, canvas, "fg", [](const tui::Cell& cell) { return colour_code(cell.style.fg); });
    layer(out, canvas, "bg", [](const tui::Cell& cell) { return colour_code(cell.style.bg); });
    layer(out, canvas, "style", [](const tui::Cell& cell) { return style_code(cell.style); });
    return out.str();
}

std::filesystem::path frames_dir() {
    return std::filesystem::path(VELMORA_SOURCE_DIR) / "tests" / "frames";
}

void expect_frame(const tui::Canvas& canvas, std::string_view name) {
    const std::string actual = frame_dump(canvas);
    const std::filesystem::path file = frames_dir() / (std::string(name) + ".frame");
    const char* update = std::getenv("VELMORA_UPDATE_FRAMES");
    // Only the exact value "1" rewrites; the test then passes without comparing anything.
    if (update != nullptr && std::string(update) == "1") {
        write_all(file, actual);
        return;
    }
    if (!std::filesystem::exists(file)) {
        ADD_FAILURE() << "no expected frame " << file << " (make update-frames writes it)";
        return;
    }
    const std::string expected = read_all(file);
    if (expected == actual) {
        return;
    }
    const std::filesystem::path dump =
        std::filesystem::path(VELMORA_BINARY_DIR) / "tests" / (std::string(name) + ".frame.actual");
    write_all(dump, actual);
    const auto want = lines_of(expected);
    const auto got = lines_of(actual);
    std::ostringstream why;
    why << "frame " << name << " differs from " << file << " (actual in " << dump << ")\n";
    std::string section;
    int reported = 0;
    for (std::size_t i = 0; i < std::max(want.size(), got.size()) && reported < 8; ++i) {
        const std::string w = i < want.size() ? want[i] : "<none>";
        const std::string g = i < got.size() ? got[i] : "<none>";
        if (w.starts_with("== ")) {
            section = w;
        }
        if (w != g) {
            why << section << ", line " << i + 1 << "\n  expected: " << w << "\n  actual:   " << g
                << "\n";
            ++reported;
        }
    }
    ADD_FAILURE() << why.str();
}

}  // namespace velmora::testing
