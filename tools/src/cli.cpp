/*
 * Turns command-line text into checked numbers and file names, and shapes how they appear in help.
 * RealIn builds on ParseReal and FormatNumber to make validators for number options. The file pair
 * is one option whose type name, set in AddInOut, is also the mark by which HelpFormatter
 * recognises it. Parsing lets a single name through, so a command must call CheckInOut before it
 * uses the pair.
 */
#include "cli.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tool_error.hpp"

namespace tarnolim::tool {

std::string FormatNumber(double v) {
    // %g keeps six significant digits, so 1234567 becomes 1.23457e+06. The text is meant for
    // messages, not for reading the value back.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

bool ParseReal(const std::string& text, double& value) {
    // Needed because strtod on an empty string stops at its start, which is also its end, and the
    // test below would pass.
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be used up: "12x" stops at the x and is refused, and "1e999" overflows
    // to infinity and is refused too. value is written even when the result is false.
    return end == text.c_str() + text.size() && std::isfinite(value);
}

CLI::Validator RealIn(double lo, double hi) {
    std::string range = FormatNumber(lo) + " ... " + FormatNumber(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) -> std::string {
            // An empty return string tells CLI11 the value is valid. Both bounds are allowed
            // values.
            double v;
            if (!ParseReal(text, v)) return "'" + text + "' is not a number";
            if (v < lo || v > hi) return "'" + text + "' is outside " + range;
            return "";
        },
        "NUMBER in " + range);
}

// A name that was not given comes back as an empty string, not as an error.
std::string InOut::Input() const { return paths.empty() ? std::string() : paths[0]; }
std::string InOut::Output() const { return paths.size() < 2 ? std::string() : paths[1]; }

CLI::Option* AddInOut(CLI::App* command, InOut& inOut) {
    return command
        ->add_option("OUT", inOut.paths,
                     "IN OUT: the input and output files (@clip as IN is the embedded speech "
                     "clip, - is standard input or output)")
        ->expected(1, 2)
        ->required()
        ->type_name("IN OUT");
}

// One name alone is a forgotten output far more often than anything else: it
// is refused, never taken as the output for the embedded clip.
void CheckInOut(const InOut& inOut) {
    if (inOut.paths.size() == 1)
        throw ToolError(inOut.paths[0] + ": no output file given; name the input and the output (IN OUT), "
                        "or use @clip as IN for the embedded speech clip");
}

namespace {
// The text must stay the same as the type_name set in AddInOut, or help falls back to the default
// layout.
bool IsInOut(const CLI::Option* opt, bool positional) {
    return positional && opt->get_positional() && opt->get_type_name() == "IN OUT";
}
}  // namespace

std::string HelpFormatter::make_option_name(const CLI::Option* opt, bool positional) const {
    return IsInOut(opt, positional) ? opt->get_type_name()
                                    : CLI::Formatter::make_option_name(opt, positional);
}
std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
    // The name column already reads IN OUT, so the type and count that CLI11 would append are
    // dropped.
    return IsInOut(opt, true) ? "" : CLI::Formatter::make_option_opts(opt);
}
std::string HelpFormatter::make_option_usage(const CLI::Option* opt) const {
    return IsInOut(opt, true) ? opt->get_type_name() : CLI::Formatter::make_option_usage(opt);
}

}  // namespace tarnolim::tool
