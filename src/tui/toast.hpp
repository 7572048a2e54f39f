#pragma once
// Toast: the widget of one transient notification, a bordered box with an optional bold
// title over its message. The application lays toasts out in an overlay layer over the
// screens (bottom-right, inside the frame) and draws them like any other widget; their
// look comes from the stylesheet (type Toast, classes -information, -warning, -error).
#include <string>

#include "tui/containers.hpp"

namespace velmora::tui {

enum class Severity { information, warning, error };

class Toast : public Vertical {
  public:
    Toast(std::string message, std::string title, Severity severity);
    Severity severity() const { return severity_; }

  private:
    Severity severity_;
};

}  // namespace velmora::tui
