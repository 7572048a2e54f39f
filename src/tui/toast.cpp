/*
 * Builds a toast as a vertical stack, the title if there is one and then the message, and turns
 * its severity into the class that the stylesheet matches.
 */
#include "tui/toast.hpp"

#include "tui/static.hpp"

namespace velmora::tui {

namespace {

const char* severity_class(Severity s) {
    switch (s) {
        case Severity::warning:
            return "-warning";
        case Severity::error:
            return "-error";
        // Information, and a value outside the enum, end here.
        default:
            return "-information";
    }
}

}  // namespace

Toast::Toast(std::string message, std::string title, Severity severity)
    : Vertical(WidgetOptions{.classes = severity_class(severity)}), severity_(severity) {
    add_css_type("Toast");
    if (!title.empty()) {
        add<Static>(std::move(title), WidgetOptions{.classes = "toast-title"});
    }
    add<Static>(std::move(message), WidgetOptions{.classes = "toast-message"});
}

}  // namespace velmora::tui
