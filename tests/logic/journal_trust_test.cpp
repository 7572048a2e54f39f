// Which journal records undo may act on.
#include "logic/journal_trust.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_host.hpp"
#include "support/test_env.hpp"

namespace velmora::journal_trust {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeHost;
using testing::TempTree;

// The record a journal line of these fields reads as.
journal::Record read_as(json fields) {
    // Fields arrive by value, so stamping the version leaves the caller's table as it was. Passing
    // through dump and parse_record puts every case through the real reader before refusal sees
    // it.
    fields["v"] = journal::kSchemaVersion;
    const journal::Parsed parsed = journal::parse_record(fields.dump());
    // An ASSERT cannot be used in a function that returns a value, so a rejected line is reported
    // here with the reader's own reason and the test goes on with an End record.
    EXPECT_TRUE(parsed.record) << fields.dump() << ": " << parsed.not_understood;
    return parsed.record.value_or(journal::End{});
}

// A home whose configuration root lies two levels down (so it has an ancestor other than
// the home), with a pictures directory named by xdg-user-dir and links out of the places.
struct TrustHome {
    // Members are initialised in the order they are declared: home needs tree, and state and host
    // need home, so tree has to stay first. It is then also destroyed last.
    TempTree tree;
    fs::path home = tree.mkdir("home");
    fs::path state = home / ".local/state/velmora_tui";
    FakeHost host{home};
    TrustHome() {
        host.config = home / "dots/config";
        tree.mkdir("home/dots/config/hypr");
        tree.mkdir("home/Documents");
        tree.mkdir("home/.local/state/velmora_tui/saved/r1");
        // A genuine saved copy. The edited records that should pass, or should fail on their path
        // alone, name this file.
        tree.write("home/.local/state/velmora_tui/saved/r1/1-kitty.conf", "old\n");
        tree.write("home/Documents/secret", "mine\n");
        // The target comes first and the link second. A path below this link reads as if it were
        // inside the configuration root but resolves into home/Documents.
        tree.symlink(home / "Documents", "home/dots/config/docs");  // leads out
        tree.symlink(home / "Documents/secret",
                     "home/.local/state/velmora_tui/saved/r1/2-secret");             // leads out
        // Lets home/cfg/waybar pass as an installed path: it is spelled outside the configuration
        // root but resolves to dots/config/waybar inside it.
        tree.symlink(home / "dots/config", "home/cfg");                              // leads in
        // Here the run's directory is the link, so saved/r2/secret ends in an ordinary file name
        // and must still be refused.
        tree.symlink(home / "Documents", "home/.local/state/velmora_tui/saved/r2");  // leads out
        host.install("xdg-user-dir");
        // Nothing else in the fixture names Bilder, so the wallpaper records can pass only if this
        // answer is read and its trailing newline dropped.
        host.answer({"xdg-user-dir", "PICTURES"}, {.output = (home / "Bilder").string() + "\n"});
    }
    Places places() { return places_of(host, state); }
};

TEST(JournalTrust, EachRecordKindActsOnlyWhereARunWrites) {
    TrustHome h;
    const fs::path& home = h.home;
    const fs::path cfg = home / "dots/config";
    const fs::path saved = h.state / "saved/r1/1-kitty.conf";
    const fs::path walls = home / "Bilder/wallpapers";
    const fs::path rofi = home / ".local/share/rofi/themes";
    // The refusal texts shared by the cases below. A path that gets out through a link is expected
    // with this text followed by the place it leads to.
    const std::string out = "it lies outside the places a run writes";
    const std::string not_temp = "it is not a temporary copy of this installer";
    const std::string above = "it is the home directory or above it";
    const std::string holds = "it holds the configuration root";
    const std::string not_saved = "it is not a copy kept under " + (h.state / "saved").string();
    // One record and the verdict wanted for it. The field doubles as the key by which the refused
    // path is looked up in the record, so it has to be one the record contains.
    struct Case {
        json record;
        std::string field;  // the field refused ("" when the record passes)
        std::string why;
    };
    // Several forged records break more than one rule, which fixes the order of the checks. A
    // partial at the home directory is refused as being the home, not for its name; one at
    // home/Documents is refused for its name, not its place. Once the name is right, as in
    // home/.velmora-tmp-Documents-1, the place decides. A name ending in the dash, with no number
    // after it, is no temporary copy.
    const std::vector<Case> cases = {
        // What real runs write.
        {{{"type", "start"}, {"run", "r1"}, {"mode", "install"}}, "", ""},
        {{{"type", "partial"}, {"path", (cfg / ".velmora-tmp-hypr-4242").string()}}, "", ""},
        {{{"type", "partial"}, {"path", (cfg / "kitty/.velmora-tmp-kitty.conf-7").string()}},
         "",
         ""},
        {{{"type", "partial"}, {"path", (walls / ".velmora-tmp-a.png-7").string()}}, "", ""},
        {{{"type", "backup"},
          {"from", (cfg / "hypr").string()},
          {"to", (cfg / "hypr-backup-12_15_1130").string()}},
         "",
         ""},
        {{{"type", "backup"},
          {"from", (walls / "a.png").string()},
          {"to", (h.state / "backups/r1/Bilder/wallpapers/a.png").string()}},
         "",
         ""},
        {{{"type", "backup"},
          {"from", (cfg / "kitty").string()},
          {"to", (h.state / "saved/u1/1-kitty").string()}},
         "",
         ""},
        {{{"type", "installed"}, {"path", walls.string()}}, "", ""},
        {{{"type", "installed"}, {"path", (home / "cfg/waybar").string()}}, "", ""},
        {{{"type", "link"}, {"path", (rofi / "x.rasi").string()}, {"target", "/t"}}, "", ""},
        {{{"type", "edited"}, {"path", (cfg / "kitty/kitty.conf").string()}, {"saved", saved}},
         "",
         ""},
        {{{"type", "removed"}, {"path", (cfg / "hypr/old.conf").string()}}, "", ""},
        // Forged.
        {{{"type", "partial"}, {"path", home.string()}}, "path", above},
        {{{"type", "partial"}, {"path", (home / "Documents").string()}}, "path", not_temp},
        {{{"type", "partial"}, {"path", (cfg / "../../Documents").string()}}, "path", not_temp},
        {{{"type", "partial"}, {"path", (cfg / "hypr").string()}}, "path", not_temp},
        {{{"type", "partial"}, {"path", (cfg / ".velmora-tmp-hypr-").string()}}, "path", not_temp},
        {{{"type", "partial"}, {"path", (home / ".velmora-tmp-Documents-1").string()}},
         "path",
         out},
        {{{"type", "partial"}, {"path", (cfg / "docs/.velmora-tmp-x-1").string()}},
         "path",
         out + " (it leads to " + (home / "Documents/.velmora-tmp-x-1").string() + ")"},
        {{{"type", "installed"}, {"path", home.string()}}, "path", above},
        {{{"type", "installed"}, {"path", (home / "dots").string()}}, "path", holds},
        {{{"type", "installed"}, {"path", cfg.string()}}, "path", holds},
        {{{"type", "installed"}, {"path", (home / "Documents").string()}}, "path", out},
        {{{"type", "installed"}, {"path", "/usr/share/x"}}, "path", out},
        {{{"type", "installed"}, {"path", "relative/x"}},
         "path",
         "it cannot be resolved to an entry"},
        {{{"type", "installed"}, {"path", (cfg / "hypr/..").string()}},
         "path",
         "it cannot be resolved to an entry"},
        {{{"type", "installed"}, {"path", (cfg / "docs/secret").string()}},
         "path",
         out + " (it leads to " + (home / "Documents/secret").string() + ")"},
        {{{"type", "backup"}, {"from", home.string()}, {"to", (cfg / "x").string()}},
         "from",
         above},
        {{{"type", "backup"},
          {"from", (cfg / "hypr").string()},
          {"to", (home / "Documents").string()}},
         "to",
         out},
        {{{"type", "backup"}, {"from", (cfg / "hypr").string()}, {"to", "/tmp/x"}}, "to", out},
        {{{"type", "link"}, {"path", (home / "Documents/l").string()}, {"target", "t"}},
         "path",
         out},
        {{{"type", "edited"},
          {"path", (cfg / "kitty/kitty.conf").string()},
          {"saved", (home / "Documents/secret").string()}},
         "saved",
         not_saved},
        {{{"type", "edited"},
          {"path", (cfg / "kitty/kitty.conf").string()},
          {"saved", (h.state / "saved/r1/2-secret").string()}},
         "saved",
         not_saved},
        {{{"type", "edited"},
          {"path", (cfg / "kitty/kitty.conf").string()},
          {"saved", (h.state / "saved/r2/secret").string()}},
         "saved",
         not_saved},
        {{{"type", "edited"},
          {"path", (cfg / "kitty/kitty.conf").string()},
          {"saved", (h.state / "saved/../runs/x.jsonl").string()}},
         "saved",
         not_saved},
        {{{"type", "edited"}, {"path", (home / ".bashrc").string()}, {"saved", saved}},
         "path",
         out},
        {{{"type", "removed"},
          {"path", (cfg / "hypr/x.conf").string()},
          {"saved", (home / "Documents/secret").string()}},
         "saved",
         not_saved},
        {{{"type", "removed"}, {"path", (home / ".ssh/id").string()}, {"link", "x"}}, "path", out},
    };
    const Places places = h.places();
    for (const Case& c : cases) {
        const std::string verdict = refusal(read_as(c.record), places);
        // An empty verdict means that undo may act on the record; there is then no refused field
        // to build a message from.
        if (c.field.empty()) {
            EXPECT_EQ(verdict, "") << c.record.dump();
            continue;
        }
        // The case is const here, and reading a missing key of a const json object is undefined,
        // so both lookups rely on the keys being present.
        const std::string type = c.record["type"];
        const std::string path = c.record[c.field];
        // The message quotes the path as the journal spells it, not as it resolves. For
        // /usr/share/x it reads: Refusing the journal's installed record for /usr/share/x (path):
        // it lies outside the places a run writes; nothing was done for it.
        EXPECT_EQ(verdict, "Refusing the journal's " + type + " record for " + path + " (" +
                               c.field + "): " + c.why + "; nothing was done for it")
            << c.record.dump();
    }
}

// A kind undo does not know has no record type: the reader skips it, undo never sees it.
TEST(JournalTrust, AKindUndoDoesNotKnowIsNeverHandedToIt) {
    TrustHome h;
    // Calls the parser directly, since read_as would report the missing record as a failure.
    const journal::Parsed parsed = journal::parse_record(
        json{{"v", 1}, {"type", "rewound"}, {"path", (h.home / "x").string()}}.dump());
    EXPECT_FALSE(parsed.record.has_value());
    // The reader must say which type it skipped, so that the line is not dropped without a reason.
    EXPECT_EQ(parsed.not_understood, R"(unknown record type "rewound")");
}

}  // namespace
}  // namespace velmora::journal_trust
