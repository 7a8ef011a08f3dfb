// tarnolim: the processing library's operations on audio files, from the
// command line. Each command registers itself (commands.hpp); this file
// builds the application and turns failures into messages and status 2.
#include <CLI/CLI.hpp>
#include <tarnolim.h>

#include <cstdio>
#include <new>
#include <string>

#include "commands.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {
namespace {

// The stock messages for a missing or mistyped command do not list the
// commands; returns false after printing this one's own.
bool KnowsCommand(CLI::App& app, int argc, char** argv) {
    if (argc > 1 && argv[1][0] == '-') return true;
    std::string names;
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
        known = known || (argc > 1 && sub->check_name(argv[1]));
    }
    if (known) return true;
    std::string what = argc == 1 ? std::string("no command given")
                                 : "'" + std::string(argv[1]) + "' is not a command";
    std::fprintf(stderr,
                 "tarnolim: error: %s; the commands are %s\n"
                 "Run 'tarnolim --help' or 'tarnolim COMMAND --help' for more.\n",
                 what.c_str(), names.c_str());
    return false;
}

int Main(int argc, char** argv) {
    CLI::App app{
        "tarnolim: time stretch, pitch shift, formant shift, pitch analysis, equaliser and "
        "levels on audio files (WAV, AIFF, FLAC, Ogg, ...). 8- and 16-bit files are processed "
        "as they are; other sample formats are converted to 16-bit. Outputs are written to a "
        "temporary file and renamed into place; errors exit with status 2.",
        "tarnolim"};
    app.formatter(std::make_shared<HelpFormatter>());
    app.failure_message([](const CLI::App* top, const CLI::Error& e) {
        std::vector<CLI::App*> subs = top->get_subcommands();
        std::string help = "tarnolim " + (subs.empty() ? std::string() : subs[0]->get_name() + " ");
        return "tarnolim: error: " + std::string(e.what()) + "\nRun '" + help +
               "--help' for more information.\n";
    });
    app.require_subcommand(1);
    app.set_version_flag("--version", "tarnolim tool, library " + std::to_string(ZQ_GetDllVer()) +
                                          " (" + std::to_string(GetDllVer()) + ")");
    Run run;
    for (Registration add : kCommands) add(app, run);

    if (!KnowsCommand(app, argc, argv)) return kExitFailure;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kExitFailure;
    }
    try {
        if (run) run();
    } catch (const ToolError& e) {
        std::fprintf(stderr, "tarnolim: error: %s\n", e.what());
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tarnolim: error: out of memory\n");
        return kExitFailure;
    }
    return 0;
}

}  // namespace
}  // namespace tarnolim::tool

int main(int argc, char** argv) { return tarnolim::tool::Main(argc, argv); }
