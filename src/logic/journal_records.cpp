/*
 * Translates between the typed records and their one-line JSON form. Writing goes from
 * format_record through fields_of; reading goes from parse_record through a check by
 * not_understood to record_of, which relies on that check. The table in kinds() serves both
 * directions: its order gives each record its type name, and its field lists say what a line must
 * carry. A line that cannot be read yields a reason instead of an exception for malformed JSON.
 */
#include "logic/journal_records.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/overloaded.hpp"
#include "logic/state_names.hpp"

namespace velmora::journal {

namespace {

using nlohmann::json;

// The kinds in the order of Record's alternatives, each with the fields it must carry as
// strings (beyond "v" and "type").
struct Kind {
    std::string_view type;
    std::vector<std::string> required;
};
// The position of an entry must equal the index of its type in Record, because type_name looks it
// up by index. The assertion below catches a missing entry but not a swapped one. A new kind also
// needs a branch in fields_of and in record_of.
const std::vector<Kind>& kinds() {
    // clang-format off
    static const std::vector<Kind> known = {
        {"start", {"run", "mode"}},
        {"partial", {"path"}},
        {"backup", {"from", "to"}},
        {"installed", {"path"}},
        {"edited", {"path", "saved"}},
        {"link", {"path", "target"}},
        {"created", {"path"}},
        {"removed", {"path"}},
        {"newest", {"path"}},
        {"step_done", {}},
        {"end", {"outcome"}},
    };
    // clang-format on
    static_assert(std::variant_size_v<Record> == 11);
    return known;
}

// The pointer refers into the static table and so stays valid for the rest of the program; null
// means an unknown type.
const Kind* kind_of(const std::string& type) {
    for (const Kind& k : kinds())
        if (k.type == type)
            return &k;
    return nullptr;
}

// The string field `key` ("" when it is absent or not a string).
std::string text(const json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Unlike text(), this keeps an absent field apart from an empty string, which the optional details
// of a start record need.
std::optional<std::string> maybe_text(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}
std::optional<long long> integer(const json& j, const char* key) {
    const auto it = j.find(key);
    // Only JSON integers pass: 5 is taken, while 5.0 and "5" count as absent.
    if (it == j.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<long long>();
}

// An absent editor is written as an explicit null, because choices_of refuses an object that lacks
// the key.
json choices_json(const Choices& c) {
    return {
        {"run_mode", c.run_mode},
        {"resolution", c.resolution},
        {"keyboard_layout", c.keyboard_layout},
        {"clock_24h", c.clock_24h},
        {"default_editor", c.default_editor ? json(*c.default_editor) : json(nullptr)},
        {"download_wallpapers", c.download_wallpapers},
        {"enable_asus", c.enable_asus},
        {"enable_blueman", c.enable_blueman},
        {"enable_ags", c.enable_ags},
        {"enable_quickshell", c.enable_quickshell},
        {"apply_sddm_wallpaper", c.apply_sddm_wallpaper},
        {"default_wallpaper", c.default_wallpaper},
    };
}

// The choices as written; none when a field is missing or of another type.
std::optional<Choices> choices_of(const json& j) {
    if (!j.is_object())
        return std::nullopt;
    Choices c;
    // Both helpers store the value and report whether it was there with the right type, so the
    // long condition below reads and checks in one pass.
    const auto str = [&](const char* key, std::string& into) {
        const auto v = maybe_text(j, key);
        into = v.value_or("");
        return v.has_value();
    };
    const auto flag = [&](const char* key, bool& into) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_boolean())
            return false;
        into = it->get<bool>();
        return true;
    };
    const auto editor = j.find("default_editor");
    // Null means that no editor was chosen; a missing key or any other type rejects the whole set
    // of choices.
    if (editor == j.end() || !(editor->is_null() || editor->is_string()))
        return std::nullopt;
    if (editor->is_string())
        c.default_editor = editor->get<std::string>();
    // The first bad field ends the reading, and the partly filled result is dropped, so a caller
    // gets either complete choices or none.
    if (!str("run_mode", c.run_mode) || !str("resolution", c.resolution) ||
        !str("keyboard_layout", c.keyboard_layout) || !flag("clock_24h", c.clock_24h) ||
        !flag("download_wallpapers", c.download_wallpapers) ||
        !flag("enable_asus", c.enable_asus) || !flag("enable_blueman", c.enable_blueman) ||
        !flag("enable_ags", c.enable_ags) || !flag("enable_quickshell", c.enable_quickshell) ||
        !flag("apply_sddm_wallpaper", c.apply_sddm_wallpaper) ||
        !str("default_wallpaper", c.default_wallpaper))
        return std::nullopt;
    return c;
}

// The record's fields beyond "v" and "type".
json fields_of(const Record& record) {
    // There is one handler per record type, so a new alternative in Record does not compile until
    // it is handled here. Each handler returns a JSON object, which format_record walks field by
    // field.
    return std::visit(
        Overloaded{
            [](const Start& r) {
                // Made an object explicitly, as a default json value is null.
                json j = json::object();
                if (r.choices)
                    j["choices"] = choices_json(*r.choices);
                // Holds pointers so the strings are not copied for the table. Absent details get
                // no key at all, and maybe_text turns the missing key back into an absent value on
                // reading.
                const std::pair<const char*, const std::optional<std::string>*> details[] = {
                    {"log_file", &r.log_file}, {"config_root", &r.config_root},
                    {"undoes", &r.undoes},     {"resumes", &r.resumes},
                    {"backup", &r.backup},     {"original", &r.original},
                    {"reviews", &r.reviews},
                };
                for (const auto& [key, value] : details)
                    if (*value)
                        j[key] = **value;
                j["run"] = r.run;
                j["mode"] = r.mode;
                if (r.pid)
                    j["pid"] = *r.pid;
                j["time"] = r.time;
                if (r.seq)
                    j["seq"] = *r.seq;
                return j;
            },
            [](const Partial& r) {
                return json{{"path", r.path.string()}};
            },
            [](const Backup& r) {
                return json{{"from", r.from.string()}, {"to", r.to.string()}};
            },
            [](const Installed& r) {
                return json{{"path", r.path.string()}, {"existed_before", r.existed_before}};
            },
            [](const Edited& r) {
                return json{{"path", r.path.string()}, {"saved", r.saved.string()}};
            },
            [](const Link& r) {
                return json{{"path", r.path.string()}, {"target", r.target}};
            },
            [](const Created& r) {
                return json{{"path", r.path.string()}};
            },
            [](const Removed& r) {
                // A link's text is never empty, nor is a kept copy's name.
                json j = {{"path", r.path.string()}};
                if (!r.link.empty())
                    j["link"] = r.link;
                if (!r.saved.empty())
                    j["saved"] = r.saved.string();
                return j;
            },
            [](const Newest& r) {
                return json{{"path", r.path.string()}};
            },
            [](const StepDone& r) {
                // Without a step the record is an empty object, so its line carries only version
                // and type. That is why step_done has no required fields in the table.
                json j = json::object();
                if (r.step)
                    j["step"] = *r.step;
                return j;
            },
            [](const End& r) {
                return json{{"outcome", r.outcome}};
            },
        },
        record);
}

// The record of kind `type` in `j` (its required fields checked already).
Record record_of(const std::string& type, const json& j) {
    if (type == "start") {
        Start s;
        // contains() has to come first: on a const object, operator[] with a missing key is
        // undefined. Choices that cannot be read leave the start record itself usable, only
        // without choices.
        s.choices = j.contains("choices") ? choices_of(j["choices"]) : std::nullopt;
        s.log_file = maybe_text(j, "log_file");
        s.config_root = maybe_text(j, "config_root");
        s.undoes = maybe_text(j, "undoes");
        s.resumes = maybe_text(j, "resumes");
        s.backup = maybe_text(j, "backup");
        s.original = maybe_text(j, "original");
        s.reviews = maybe_text(j, "reviews");
        s.run = text(j, "run");
        s.mode = text(j, "mode");
        s.pid = integer(j, "pid");
        s.time = text(j, "time");
        // A negative number is dropped as if it were absent, the same rule that start_sequence
        // applies.
        if (const auto seq = integer(j, "seq"); seq && *seq >= 0)
            s.seq = seq;
        return s;
    }
    if (type == "partial")
        return Partial{text(j, "path")};
    if (type == "backup")
        return Backup{text(j, "from"), text(j, "to")};
    if (type == "installed") {
        const auto it = j.find("existed_before");
        // A missing or non-boolean flag reads as false; it is not among the required fields, so
        // such a line still gives a record.
        return Installed{text(j, "path"), it != j.end() && it->is_boolean() && it->get<bool>()};
    }
    if (type == "edited")
        return Edited{text(j, "path"), text(j, "saved")};
    if (type == "link")
        return Link{text(j, "path"), text(j, "target")};
    if (type == "created")
        return Created{text(j, "path")};
    // link and saved may both be missing; they then come back as "", matching the empty values
    // that fields_of leaves out.
    if (type == "removed")
        return Removed{text(j, "path"), text(j, "link"), text(j, "saved")};
    if (type == "newest")
        return Newest{text(j, "path")};
    if (type == "step_done") {
        const auto it = j.find("step");
        // The parser stores non-negative integers as unsigned, so 3 is accepted, while -1 and 1.5
        // give a record without a step.
        return StepDone{it != j.end() && it->is_number_unsigned()
                            ? std::optional<std::size_t>(it->get<std::size_t>())
                            : std::nullopt};
    }
    // Whatever is left is taken as an end record. This holds only because not_understood has
    // already turned away types that are not in the table.
    return End{text(j, "outcome")};
}

// Why a parsed line is not a record this reader understands; empty when it is one.
std::string not_understood(const json& j) {
    // The order matters: each test makes the next lookup valid, from being an object through the
    // version and type to the fields of that type. Fields the table does not list are not
    // examined, so extra ones do not cause a refusal.
    if (!j.is_object())
        return "not a record";
    const auto v = j.find("v");
    if (v == j.end() || !v->is_number_integer())
        return "no schema version";
    if (v->get<long long>() != kSchemaVersion)
        return fmt::format("schema version {} is not {}", v->dump(), kSchemaVersion);
    const auto type = j.find("type");
    if (type == j.end() || !type->is_string())
        return "no record type";
    const Kind* kind = kind_of(type->get<std::string>());
    if (!kind)
        return "unknown record type " + type->dump();
    for (const std::string& f : kind->required) {
        const auto it = j.find(f);
        if (it == j.end() || !it->is_string())
            return fmt::format("{} record without \"{}\"", type->get<std::string>(), f);
    }
    return "";
}

}  // namespace

std::string_view type_name(const Record& record) {
    // Depends on the table following the order of the variant's alternatives.
    return kinds()[record.index()].type;
}

std::string format_record(const Record& record) {
    // Version and type first, so that a reader (or grep) sees them before the fields.
    std::string line = fmt::format(R"({{"v":{},"type":"{}")", kSchemaVersion, type_name(record));
    const auto put = [&](const std::string& key, const json& value) {
        // An indent of -1 gives compact output and line breaks inside strings are escaped, so a
        // record stays on one line. The replace handler substitutes invalid UTF-8, where the
        // default would throw; this covers the strings nested in choices.
        line += ',' + json(key).dump() + ':' +
                value.dump(-1, ' ', false, json::error_handler_t::replace);
    };
    const json fields = fields_of(record);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // JSON text must be UTF-8, but a file name may hold any bytes. Such a value is written
        // twice: a readable form under its own key, and the exact bytes as hex under the key from
        // hex_key, which parse_record uses to restore the name.
        if (it.value().is_string() &&
            !state_names::is_utf8(it.value().get_ref<const std::string&>())) {
            const std::string& bytes = it.value().get_ref<const std::string&>();
            put(it.key(), state_names::readable(bytes));
            put(state_names::hex_key(it.key()), state_names::to_hex(bytes));
            continue;
        }
        put(it.key(), it.value());
    }
    return line + '}';
}

Parsed parse_record(std::string_view line) {
    // With exceptions turned off, bad input gives a discarded value. A line cut to {"v": therefore
    // ends as a reason in the result.
    json j = json::parse(line, nullptr, false);
    // Names kept as hex are turned back into their bytes first, so that the record is
    // checked as it will be used.
    std::string why = j.is_discarded()               ? "not JSON (cut short?)"
                      : !state_names::restore_all(j) ? "a name's bytes are not hex"
                                                     : not_understood(j);
    if (!why.empty())
        return {std::nullopt, std::move(why)};
    // The type is known to be a string from the table at this point, so get cannot fail.
    return {record_of(j["type"].get<std::string>(), j), ""};
}

// Finds the sequence number without building a record, so required fields such as run and mode are
// not checked here.
std::optional<long long> start_sequence(std::string_view first_line) {
    const json j = json::parse(first_line, nullptr, false);
    // is_object() must be tested before value(), which throws on anything but an object. A missing
    // key yields null, which equals neither "start" nor the version.
    if (j.is_discarded() || !j.is_object() || j.value("type", json()) != "start" ||
        j.value("v", json()) != kSchemaVersion)
        return std::nullopt;
    const auto seq = integer(j, "seq");
    if (!seq || *seq < 0)
        return std::nullopt;
    return seq;
}

}  // namespace velmora::journal
