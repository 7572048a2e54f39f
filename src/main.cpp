// Entry point: command line → application shell.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <variant>

#include "app.hpp"
#include "cli.hpp"

int main(int argc, char** argv) {
    using namespace velmora;
    const std::variant<cli::Options, int> handled = cli::handle(argc, argv);
    if (const int* status = std::get_if<int>(&handled)) {
        return *status;  // help (0) or a usage error (2): no terminal UI
    }
    const cli::Options& options = std::get<cli::Options>(handled);
    if (options.verbose) {
        // Read by the toolkit when the application is created; inherited by children.
        setenv("VELMORA_TUI_FEATURES", "devtools", 1);
    }
    try {
        app::run(options.dry_run, options.start, options.verbose);
    } catch (const std::exception& e) {
        // The toolkit has restored the terminal already; say why we stopped.
        std::cerr << "velmora_tui: error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
