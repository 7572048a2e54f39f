#pragma once
// What a widget asks of the root of its tree, the screen: the focus, whether the screen takes
// keys, and the application holding it. The screen implements it, so the widget base need not
// include the screen, which is a widget.
namespace velmora::tui {

class Screen;
class ScreenHost;
class Widget;

class WidgetRoot {
  public:
    virtual ~WidgetRoot() = default;
    virtual Screen& root_screen() = 0;
    // nullptr while the screen is not on an application's stack.
    virtual ScreenHost* host() const = 0;
    virtual Widget* focused() const = 0;
    virtual bool is_active() const = 0;
    virtual bool set_focus(Widget* w) = 0;
    virtual void ensure_focus_valid() = 0;
};

}  // namespace velmora::tui
