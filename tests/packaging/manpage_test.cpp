// The manual page of tolvane-cli says what `tolvane-cli --help` says: the
// same usage lines, commands, options and exit statuses, and the version that
// `--version` prints. Both are written by hand; this catches the one that was
// forgotten when the other changed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/avi_builder.h"
#include "support/cli_process.h"

namespace tolvane::test {
namespace {

using Lines = std::vector<std::string>;

Lines splitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// --- The help text --------------------------------------------------------

struct Help {
    Lines usage;                     // "tolvane-cli [--json] inspect FILE..."
    std::set<std::string> commands;  // "inspect"
    std::set<std::string> options;   // "--json"
    std::set<std::string> statuses;  // "130"
};

// The lines under `heading` up to the next empty line.
Lines block(const Lines& lines, const std::string& heading) {
    Lines out;
    bool inside = false;
    for (const auto& line : lines) {
        if (inside && line.empty()) break;
        if (inside) out.push_back(line);
        if (line == heading) inside = true;
    }
    return out;
}

Help parseHelp(const std::string& text) {
    Help help;
    const Lines lines = splitLines(text);
    for (const auto& line : lines) {
        static const std::regex usage(R"(^(?:usage:)? +(tolvane-cli .*)$)");
        std::smatch m;
        if (line.empty()) break;
        if (std::regex_match(line, m, usage)) help.usage.push_back(m[1]);
    }
    static const std::regex entry(R"(^  (\S+))");
    for (const auto& line : block(lines, "Commands:")) {
        std::smatch m;
        if (std::regex_search(line, m, entry)) help.commands.insert(m[1]);
    }
    for (const auto& line : block(lines, "Options:")) {
        std::smatch m;
        if (std::regex_search(line, m, entry)) help.options.insert(m[1]);
    }
    // "Exit status: 0 every file completed (...), 1 some file failed ..."
    const auto at = text.find("Exit status:");
    if (at != std::string::npos) {
        static const std::regex status(R"((?:: |, )(\d+) [a-z])");
        std::string paragraph = text.substr(at);
        for (char& c : paragraph) {
            if (c == '\n') c = ' ';
        }
        for (std::sregex_iterator it(paragraph.begin(), paragraph.end(), status), end; it != end; ++it) {
            help.statuses.insert((*it)[1]);
        }
    }
    return help;
}

// --- The manual page ----------------------------------------------------

// Plain text from roff: the escapes the page uses, and the font macros with
// their arguments (".B" and ".I" join them with spaces, the alternating
// ".BR", ".IR", ... without).
std::string unescape(std::string text) {
    static const std::regex fonts(R"(\\f[BIRP])");
    text = std::regex_replace(text, fonts, "");
    static const std::regex dash(R"(\\-)");
    text = std::regex_replace(text, dash, "-");
    static const std::regex space(R"(\\~)");
    return std::regex_replace(text, space, " ");
}

Lines macroArguments(const std::string& rest) {
    Lines args;
    std::string current;
    bool quoted = false;
    bool any = false;
    for (char c : rest) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) args.push_back(current);
    return args;
}

// One line of the page as text, or "" for a request that shows nothing.
std::string lineText(const std::string& line) {
    if (line.empty() || line[0] != '.') return unescape(line);
    const auto space = line.find(' ');
    const std::string macro = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
    const Lines args = space == std::string::npos ? Lines{} : macroArguments(line.substr(space + 1));
    const bool alternating = macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos &&
                             std::string("BIR").find(macro[1]) != std::string::npos;
    if (macro != "B" && macro != "I" && !alternating) return "";
    std::string text;
    for (const auto& arg : args) {
        if (!alternating && !text.empty()) text += ' ';
        text += arg;
    }
    return unescape(text);
}

struct ManPage {
    std::string version;  // from .TH: "tolvane 1.1b1" gives "1.1b1"
    Lines synopsis;
    std::set<std::string> commands;
    std::set<std::string> options;
    std::set<std::string> statuses;
};

ManPage parseManPage(const std::string& source) {
    ManPage page;
    std::string section;
    bool tagNext = false;
    std::string synopsisLine;
    for (const auto& line : splitLines(source)) {
        if (line.rfind(".\\\"", 0) == 0) continue;  // a comment
        if (line.rfind(".TH ", 0) == 0) {
            const Lines th = macroArguments(line.substr(4));
            if (th.size() >= 4) page.version = th[3].substr(th[3].find(' ') + 1);
            continue;
        }
        if (line.rfind(".SH ", 0) == 0) {
            section = macroArguments(line.substr(4)).at(0);
            continue;
        }
        if (section == "SYNOPSIS") {
            if (line == ".br") {
                page.synopsis.push_back(synopsisLine);
                synopsisLine.clear();
                continue;
            }
            const std::string text = lineText(line);
            if (text.empty()) continue;
            if (!synopsisLine.empty()) synopsisLine += ' ';
            synopsisLine += text;
            continue;
        }
        if (!synopsisLine.empty()) {
            page.synopsis.push_back(synopsisLine);
            synopsisLine.clear();
        }
        if (line == ".TP") {
            tagNext = true;
            continue;
        }
        if (!tagNext) continue;
        tagNext = false;
        // The first word of a tagged paragraph's tag names the entry.
        const std::string tag = lineText(line);
        const std::string name = tag.substr(0, tag.find(' '));
        if (section == "COMMANDS") page.commands.insert(name);
        if (section == "OPTIONS") page.options.insert(name);
        if (section == "EXIT STATUS") page.statuses.insert(name);
    }
    return page;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ManPageAgreesWithHelp : public testing::Test {
protected:
    static void SetUpTestSuite() {
        TempDir dir;
        const auto run = cliproc::runCli({"--help"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        help_ = parseHelp(run.out);
        const auto version = cliproc::runCli({"--version"}, dir.path());
        ASSERT_EQ(version.status, 0) << version.err;
        version_ = version.out;
        const std::string source = readText(TOLVANE_CLI_MAN_PAGE);
        ASSERT_FALSE(source.empty()) << "cannot read " << TOLVANE_CLI_MAN_PAGE;
        page_ = parseManPage(source);
    }

    static Help help_;
    static ManPage page_;
    static std::string version_;
};

Help ManPageAgreesWithHelp::help_;
ManPage ManPageAgreesWithHelp::page_;
std::string ManPageAgreesWithHelp::version_;

TEST_F(ManPageAgreesWithHelp, SynopsisIsTheUsage) {
    ASSERT_EQ(help_.usage.size(), 4u) << "the help's usage lines were not found";
    EXPECT_EQ(page_.synopsis, help_.usage);
}

TEST_F(ManPageAgreesWithHelp, SameCommandsOptionsAndExitStatuses) {
    // The parser found what is there, so an empty set on both sides cannot pass.
    EXPECT_EQ(help_.commands, (std::set<std::string>{"inspect", "check", "repair"}));
    EXPECT_GE(help_.options.size(), 3u);
    EXPECT_GE(help_.statuses.size(), 3u);
    EXPECT_EQ(page_.commands, help_.commands);
    EXPECT_EQ(page_.options, help_.options);
    EXPECT_EQ(page_.statuses, help_.statuses);
}

TEST_F(ManPageAgreesWithHelp, SameVersion) {
    ASSERT_FALSE(page_.version.empty());
    EXPECT_EQ("tolvane-cli " + page_.version + "\n", version_);
}

}  // namespace
}  // namespace tolvane::test
