#pragma once
// The stylesheet: a small subset of CSS. Selectors: type names (Button), #id, .class,
// the pseudo-classes :focus and :disabled, compounds of these (Button.success:focus) and
// descendant chains (#menu Button), comma-separated lists. Properties: display,
// color, background, border, padding, margin, width, height, text-style, align.
// Anything else is an error naming the line.
#include <memory>
#include <string_view>
#include <vector>

#include "tui/style_tables.hpp"

namespace velmora::tui {

// What a selector looks at in a node of the tree. Widgets implement it: the stylesheet
// knows nothing else of them.
class StyleNode {
  public:
    virtual ~StyleNode() = default;
    virtual bool style_is_type(std::string_view name) const = 0;
    virtual std::string_view style_id() const = 0;
    virtual bool style_has_class(std::string_view name) const = 0;
    virtual bool style_shows_focus() const = 0;
    virtual bool style_is_disabled() const = 0;
    // nullptr at the root of the tree.
    virtual const StyleNode* style_parent() const = 0;
};

class Stylesheet {
  public:
    // Adds the rules of a stylesheet text; source names it in errors ("installer:12: ...").
    // On error nothing of this text is added.
    void parse(std::string_view css, std::string_view source = "stylesheet");
    // Adds rules parsed before (a compiled-in stylesheet); they and the text they view must
    // outlive this stylesheet.
    void add(const StyleTables& tables) { sheets_.push_back(tables); }
    void clear() {
        sheets_.clear();
        owned_.clear();
    }
    ComputedStyle compute(const StyleNode& w) const;
    // compute(w).display, looking only at the rules that set display.
    bool displays(const StyleNode& w) const;

  private:
    struct Owned;

    static bool matches(const StyleTables& t, const StyleCompound& c, const StyleNode& w);
    static bool matches(const StyleTables& t, const StyleSelector& s, const StyleNode& w);

    // In the order they were added; later rules win over earlier ones of the same specificity.
    std::vector<StyleTables> sheets_;
    // The texts parsed at run time and their tables (shared: they never change once parsed).
    std::vector<std::shared_ptr<const Owned>> owned_;
};

}  // namespace velmora::tui
