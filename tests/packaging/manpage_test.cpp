// The manual page of tolvane-cli says what `tolvane-cli --help` says: the
// same usage lines, commands, options and exit statuses, and the version that
// `--version` prints. Both are written by hand; this catches the one that was
// forgotten when the other changed.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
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

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// "  inspect FILE...  show ..." gives "inspect".
std::string entryName(const std::string& line) {
    if (!startsWith(line, "  ") || line.size() < 3 || line[2] == ' ') return "";
    return line.substr(2, line.find(' ', 2) - 2);
}

Help parseHelp(const std::string& text) {
    Help help;
    const Lines lines = splitLines(text);
    // The usage lines come first: "usage: tolvane-cli ...", then indented ones.
    for (const auto& line : lines) {
        if (line.empty()) break;
        const auto at = line.find("tolvane-cli ");
        if (at != std::string::npos) help.usage.push_back(line.substr(at));
    }
    for (const auto& line : block(lines, "Commands:")) {
        if (const std::string name = entryName(line); !name.empty()) help.commands.insert(name);
    }
    for (const auto& line : block(lines, "Options:")) {
        if (const std::string name = entryName(line); !name.empty()) help.options.insert(name);
    }
    // "Exit status: 0 every file completed (...), 1 some file\nfailed ..., 130 stopped by Ctrl-C."
    // Each status is a number after ": " or ", " and before a word.
    const auto at = text.find("Exit status:");
    if (at != std::string::npos) {
        std::string paragraph = text.substr(at);
        for (char& c : paragraph) {
            if (c == '\n') c = ' ';
        }
        for (std::size_t i = 0; i + 1 < paragraph.size(); ++i) {
            if ((paragraph[i] != ':' && paragraph[i] != ',') || paragraph[i + 1] != ' ') continue;
            std::size_t end = i + 2;
            while (end < paragraph.size() && std::isdigit(static_cast<unsigned char>(paragraph[end]))) ++end;
            if (end > i + 2 && end + 1 < paragraph.size() && paragraph[end] == ' ' &&
                std::islower(static_cast<unsigned char>(paragraph[end + 1]))) {
                help.statuses.insert(paragraph.substr(i + 2, end - i - 2));
            }
        }
    }
    return help;
}

// --- The manual page ----------------------------------------------------

// Plain text from roff: the escapes the page uses, and the font macros with
// their arguments (".B" and ".I" join them with spaces, the alternating
// ".BR", ".IR", ... without).
std::string unescape(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == '-') {
            plain += '-';
        } else if (next == '~') {
            plain += ' ';
        } else if (next == 'f' && i + 1 < text.size()) {
            ++i;  // a font change: \fB, \fI, \fR, \fP
        } else {
            plain += '\\';
            plain += next;
        }
    }
    return plain;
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
        if (startsWith(line, ".\\\"")) continue;  // a comment
        if (startsWith(line, ".TH ")) {
            const Lines th = macroArguments(line.substr(4));
            if (th.size() >= 4) page.version = th[3].substr(th[3].find(' ') + 1);
            continue;
        }
        if (startsWith(line, ".SH ")) {
            section = macroArguments(line.substr(4)).at(0);
            // The Chinese page's sections under their English names.
            for (const auto& [zh, en] : {std::pair{"概述", "SYNOPSIS"}, std::pair{"命令", "COMMANDS"},
                                         std::pair{"选项", "OPTIONS"}, std::pair{"退出状态", "EXIT STATUS"}})
                if (section == zh) section = en;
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
    ASSERT_EQ(help_.usage.size(), 8u) << "the help's usage lines were not found";
    EXPECT_EQ(page_.synopsis, help_.usage);
}

TEST_F(ManPageAgreesWithHelp, SameCommandsOptionsAndExitStatuses) {
    // The parser found what is there, so an empty set on both sides cannot pass.
    EXPECT_EQ(help_.commands, (std::set<std::string>{"inspect", "check", "repair", "undo"}));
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

// The Chinese page (share/man/zh_CN) documents the same program: the same
// synopsis, commands, options and exit statuses as the English one, and
// so as the help.
TEST_F(ManPageAgreesWithHelp, ChinesePageHasTheSameEntries) {
    const std::string source = readText(TOLVANE_CLI_MAN_PAGE_ZH);
    ASSERT_FALSE(source.empty()) << "cannot read " << TOLVANE_CLI_MAN_PAGE_ZH;
    const ManPage zh = parseManPage(source);
    EXPECT_EQ(zh.synopsis, help_.usage);
    EXPECT_EQ(zh.commands, help_.commands);
    EXPECT_EQ(zh.options, help_.options);
    EXPECT_EQ(zh.statuses, help_.statuses);
    EXPECT_EQ(zh.version, page_.version);
}

}  // namespace
}  // namespace tolvane::test
