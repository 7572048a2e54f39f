#pragma once
// MenuScreen: the main menu. Install, Upgrade, Express (offered once the start-up probe
// says the installed dotfiles are recent enough), Update Repo and Quit.
#include <memory>

#include "screens/shell_services.hpp"
#include "tui/screen.hpp"

namespace velmora::tui {
class Button;
}

namespace velmora::screens {

// The express confirmation text.
inline constexpr const char* kExpressConfirmMessage =
    "Express Mode actions:\n"
    "• Auto-accept restore & cleanup prompts\n"
    "• Skip extra wallpaper downloads\n"
    "• Skip SDDM wallpaper prompt\n"
    "\n"
    "Proceed with Express Upgrade?";

class MenuScreen : public tui::Screen {
  public:
    // services: what the shell offers, handed on to the forms the menu opens.
    explicit MenuScreen(bool dry_run = false, ShellServices services = {});

    void on_mount() override;
    bool on_key(const tui::Key& key) override;

    bool dry_run() const { return _dry_run; }
    bool express_supported() const { return _express_supported; }

    // Button presses.
    void press_install();
    void press_upgrade();
    void press_express();
    void press_update();
    void press_quit();

  private:
    // Asks the application for the probe; the answer sets the Express button.
    void apply_probe();
    void activate();

    bool _dry_run;
    ShellServices _services;
    bool _express_supported = false;
    tui::Button* _express = nullptr;
    // Expires with the screen, so a late probe answer never touches a destroyed menu.
    std::shared_ptr<char> _alive = std::make_shared<char>();
};

}  // namespace velmora::screens
