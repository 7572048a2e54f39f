#pragma once
// The base of every widget: identity (id, classes, type names for the stylesheet),
// showing and hiding, disabling, focus, key bindings, and the measure/layout/render
// steps. Widgets own their children; a screen is the root of a tree.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/canvas.hpp"
#include "tui/geometry.hpp"
#include "tui/key.hpp"
#include "tui/style.hpp"
#include "tui/widget_root.hpp"

namespace velmora::tui {

class App;
class Screen;

// Common construction options: add<Button>("Next", {.id = "next", .classes = "a b"}).
struct WidgetOptions {
    std::string id{};
    std::string classes{};  // blank-separated
    bool disabled = false;
};

struct Binding {
    std::string key;  // one key name
    std::string action;
    std::string description;
    std::function<void()> run;
};

// Thrown by query_one when no widget has the id or it is of another type.
class NoMatches : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Widget : public StyleNode {
  public:
    explicit Widget(WidgetOptions opts = {});
    virtual ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    // --- identity -------------------------------------------------------------
    const std::string& id() const { return id_; }
    void set_id(std::string id) { id_ = std::move(id); }
    // Type names matched by type selectors, most general first ("Widget", "Static", "Label").
    const std::vector<std::string>& css_types() const { return css_types_; }
    bool is_type(std::string_view name) const;

    void add_class(std::string_view name);
    void remove_class(std::string_view name);
    bool has_class(std::string_view name) const;
    void set_class(bool on, std::string_view name);
    const std::vector<std::string>& classes() const { return classes_; }

    // --- showing, hiding, disabling, focus ------------------------------------
    // Display switched on shows the widget even with the class "hidden"; switched off
    // hides it whatever the stylesheet says. reset_display() hands it back to the stylesheet.
    void set_display(bool on);
    void reset_display();
    // Displayed by its own display setting or style (ancestors not considered).
    bool is_displayed() const;
    // Displayed, and so are all its ancestors.
    bool is_visible() const;
    // Displayed as of the last style pass (cheap; for layout and drawing code).
    bool shown() const { return display_override_ ? *display_override_ : style_display_; }

    void set_disabled(bool disabled);
    // Disabled itself or inside a disabled container.
    bool is_disabled() const;

    // Whether this kind of widget takes the focus at all.
    virtual bool can_focus() const { return false; }
    // A focus stop right now: focusable kind, visible and enabled.
    bool is_focus_stop() const;
    bool has_focus() const;
    // Has the focus and its screen is the one taking keys: what drawing code highlights.
    // A screen beneath a modal keeps its focus but shows none of it.
    bool shows_focus() const;
    // Gives this widget the focus (ignored when it is not a focus stop or not on a screen).
    void focus();

    // --- tree -----------------------------------------------------------------
    Widget* parent() const { return parent_; }
    const std::vector<std::unique_ptr<Widget>>& children() const { return children_; }

    template <class W, class... Args>
    W& add(Args&&... args) {
        auto w = std::make_unique<W>(std::forward<Args>(args)...);
        W& ref = *w;
        add_widget(std::move(w));
        return ref;
    }
    Widget& add_widget(std::unique_ptr<Widget> child);

    // The screen this widget belongs to, and its application (nullptr when not mounted).
    Screen* screen() const;
    App* app() const;
    // The root of this widget's tree as a widget sees it (nullptr when not on a screen).
    WidgetRoot* root() const;

    // This widget or a descendant with the id and type W, else nullptr.
    template <class W = Widget>
    W* find(std::string_view id) {
        return dynamic_cast<W*>(find_widget(id));
    }
    // As find, but throws NoMatches when absent or of another type.
    template <class W = Widget>
    W& query_one(std::string_view id) {
        Widget* w = find_widget(id);
        if (w == nullptr) {
            throw NoMatches("no widget with id '" + std::string(id) + "'");
        }
        W* typed = dynamic_cast<W*>(w);
        if (typed == nullptr) {
            throw NoMatches("widget '" + std::string(id) + "' has another type");
        }
        return *typed;
    }
    Widget* find_widget(std::string_view id);
    // Calls fn for this widget and every descendant, in build order.
    void walk(const std::function<void(Widget&)>& fn);

    // --- keys -------------------------------------------------------------------
    // Binds one or more keys ("h,left") to an action. Action names and descriptions
    // document the binding; run is what it does.
    void bind(std::string_view keys, std::string action, std::string description,
              std::function<void()> run);
    const std::vector<Binding>& bindings() const { return bindings_; }
    // Runs the first binding of this widget for the key; false when there is none.
    bool run_binding(const Key& key);

    // Stage 1 of key handling: the focused widget's own handling (only text input uses it).
    virtual bool handle_key(const Key&) { return false; }
    // Mouse: a click at screen coordinates, the wheel (positive = down). True when used.
    virtual bool on_click(int /*x*/, int /*y*/) { return false; }
    virtual bool on_scroll(int /*lines*/) { return false; }
    virtual void on_focus() {}
    virtual void on_blur() {}

    // --- layout and drawing -------------------------------------------------------
    // A short mark drawn into the right end of the top border (when there is a border),
    // e.g. a mode the whole box is in. Empty: none.
    void set_border_title(std::string title) { border_title_ = std::move(title); }
    const std::string& border_title() const { return border_title_; }

    const ComputedStyle& style() const { return style_; }
    // The area given by the last layout (margin excluded) and the area inside border and padding.
    const Rect& region() const { return region_; }
    Rect content_region() const;

    // Recomputes the styles of this subtree (parent_style: inherited colours).
    void update_styles(const Stylesheet& sheet, const ComputedStyle* parent_style);
    // Natural outer size (margin included) when at most max_width columns are available.
    Size measure(int max_width);
    // Places the widget in slot (margin included) and lays out its children.
    void layout(const Rect& slot);
    void render(Canvas& canvas);

    // Fills the width of a vertical container when its width is auto (else shrinks to content).
    virtual bool fills_width() const { return true; }
    virtual Length default_height() const { return {}; }
    virtual Length default_width() const { return {}; }
    Length effective_height() const;
    Length effective_width() const;

  protected:
    void add_css_type(std::string name) { css_types_.push_back(std::move(name)); }
    // Natural content size for the given content width.
    virtual Size content_size(int max_width);
    virtual void layout_children(const Rect& content);
    virtual void render_content(Canvas& canvas, const Rect& content);
    // The cell style of the widget's content (colours, text style).
    CellStyle base_cell() const { return style_.cell(); }

    Rect region_;

  private:
    friend class Screen;
    // What the stylesheet's selectors look at.
    bool style_is_type(std::string_view name) const override { return is_type(name); }
    std::string_view style_id() const override { return id_; }
    bool style_has_class(std::string_view name) const override { return has_class(name); }
    bool style_shows_focus() const override { return shows_focus(); }
    bool style_is_disabled() const override { return is_disabled(); }
    const StyleNode* style_parent() const override { return parent_; }
    // A focused widget that has just been hidden or disabled passes the focus on at once.
    void focus_may_have_gone();
    void draw_border(Canvas& canvas) const;

    std::string id_;
    std::vector<std::string> classes_;
    std::vector<std::string> css_types_;
    std::optional<bool> display_override_;
    bool disabled_ = false;
    Widget* parent_ = nullptr;
    WidgetRoot* root_ = nullptr;  // set on the screen itself
    std::vector<std::unique_ptr<Widget>> children_;
    std::vector<Binding> bindings_;
    ComputedStyle style_;
    bool style_display_ = true;
    std::string border_title_;
};

}  // namespace velmora::tui
