// tarnolim: the processing library's operations on audio files, from the
// command line. Each command registers itself (commands.hpp); this file
// builds the application and turns failures into messages and status 2.
#include <CLI/CLI.hpp>
#include <tarnolim.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <new>
#include <utility>
#include <vector>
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

// Edit distance between two option names, for suggestions.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Names that other audio tools give the options of ours.
constexpr std::pair<const char*, const char*> kSynonyms[] = {
    {"--ratio", "--factor"},  {"--time", "--factor"},     {"--speed", "--tempo"},
    {"--shift", "--semitones"}, {"--semitone", "--semitones"}, {"--pitch", "--semitones"},
    {"--gain", "--db"},       {"--volume-db", "--db"},    {"--cent", "--cents"},
};

// The closest long option of the command to an unknown name.
std::string Suggestion(const CLI::App& command, const std::string& name) {
    std::vector<std::string> longs;
    for (const CLI::Option* opt : command.get_options())
        for (const std::string& l : opt->get_lnames()) longs.push_back("--" + l);
    for (const auto& [other, ours] : kSynonyms)
        if (name == other && std::find(longs.begin(), longs.end(), ours) != longs.end()) return ours;
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& l : longs) {
        const std::size_t d = Distance(name, l);
        if (d < bestDistance) bestDistance = d, best = l;
    }
    return bestDistance <= std::max<std::size_t>(2, name.size() / 3) ? best : std::string();
}

// Names every option on the command line that neither the command nor the
// tool knows, with the closest one; CLI11 would take it for a file name and
// complain about the number of files instead. Returns false after printing.
bool KnowsOptions(CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return true;
    CLI::App* command = nullptr;
    for (CLI::App* sub : app.get_subcommands({}))
        if (sub->check_name(argv[1])) command = sub;
    if (command == nullptr) return true;
    for (int i = 2; i < argc; ++i) {
        const std::string token = argv[i];
        if (token == "--") break;
        if (token.size() < 2 || token[0] != '-') continue;
        if (token[1] != '-' && (std::isdigit(static_cast<unsigned char>(token[1])) || token[1] == '.')) continue;
        const std::string name = token[1] == '-' ? token.substr(0, token.find('=')) : token.substr(0, 2);
        if (command->get_option_no_throw(name) != nullptr || app.get_option_no_throw(name) != nullptr) continue;
        const std::string like = Suggestion(*command, name);
        std::fprintf(stderr, "tarnolim: error: %s: unknown option '%s'%s\nRun 'tarnolim %s --help' for its options.\n",
                     command->get_name().c_str(), name.c_str(),
                     like.empty() ? "" : ("; did you mean '" + like + "'?").c_str(), command->get_name().c_str());
        return false;
    }
    return true;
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
    app.set_version_flag("--version", "tarnolim " TARNOLIM_VERSION_STRING "\nlibrary: version " +
                                          std::to_string(ZQ_GetDllVer()) + ", build date " +
                                          std::to_string(GetDllVer()));
    app.add_flag("--quiet,-q", g_quiet, "no notices, status lines or progress bar; errors only");
    // Every command takes --quiet, before or after its own options.
    app.fallthrough();
    Run run;
    for (Registration add : kCommands) add(app, run);

    if (!KnowsCommand(app, argc, argv) || !KnowsOptions(app, argc, argv)) return kExitFailure;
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

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // The commands work chunk after chunk with buffers of a few megabytes.
    // By default glibc maps each such buffer afresh and returns it when it is
    // freed, so every chunk faults its pages in again (a third of the time of
    // a pitch shift). Freed blocks up to these sizes stay with the process
    // for the next chunk; the peak stays what the largest chunk needs.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
    return tarnolim::tool::Main(argc, argv);
}
