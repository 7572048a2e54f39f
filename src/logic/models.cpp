/*
 * Turns four enums into their exact texts and back. Each enum has one constexpr table of value and
 * text pairs, and both directions scan that same table, so the text written for a value is the one
 * its parser accepts. The public functions only choose the table.
 */
#include "logic/models.hpp"

#include <array>
#include <utility>

namespace velmora {

namespace {

// Compares whole texts byte for byte, so "install" is found but "Install" or "install " gives
// nullopt.
template <class E, std::size_t N>
std::optional<E> parse(const std::array<std::pair<E, std::string_view>, N>& table,
                       std::string_view s) {
    for (const auto& [value, text] : table) {
        if (text == s)
            return value;
    }
    return std::nullopt;
}

// The views point at string literals and stay valid after the call. A value without a row gives an
// empty view.
template <class E, std::size_t N>
std::string_view name_of(const std::array<std::pair<E, std::string_view>, N>& table, E v) {
    for (const auto& [value, text] : table) {
        if (value == v)
            return text;
    }
    return {};
}

// The size must equal the number of rows: with 5 and four rows, the last would be filled with
// {install, ""} and parsing "" would succeed.
constexpr std::array<std::pair<RunMode, std::string_view>, 4> kRunModes{{
    {RunMode::install, "install"},
    {RunMode::upgrade, "upgrade"},
    {RunMode::express, "express"},
    {RunMode::update, "update"},
}};
constexpr std::array<std::pair<ResolutionChoice, std::string_view>, 2> kResolutions{{
    {ResolutionChoice::lt_1440p, "lt_1440p"},
    {ResolutionChoice::gte_1440p, "gte_1440p"},
}};
constexpr std::array<std::pair<ChassisType, std::string_view>, 2> kChassis{{
    {ChassisType::desktop, "desktop"},
    {ChassisType::laptop, "laptop"},
}};
constexpr std::array<std::pair<EditorChoice, std::string_view>, 2> kEditors{{
    {EditorChoice::nvim, "nvim"},
    {EditorChoice::vim, "vim"},
}};

}  // namespace

std::string_view to_string(RunMode v) {
    return name_of(kRunModes, v);
}
std::string_view to_string(ResolutionChoice v) {
    return name_of(kResolutions, v);
}
std::string_view to_string(ChassisType v) {
    return name_of(kChassis, v);
}
std::string_view to_string(EditorChoice v) {
    return name_of(kEditors, v);
}
std::optional<RunMode> parse_run_mode(std::string_view s) {
    return parse(kRunModes, s);
}
std::optional<ResolutionChoice> parse_resolution(std::string_view s) {
    return parse(kResolutions, s);
}
std::optional<ChassisType> parse_chassis(std::string_view s) {
    return parse(kChassis, s);
}
std::optional<EditorChoice> parse_editor(std::string_view s) {
    return parse(kEditors, s);
}

}  // namespace velmora
