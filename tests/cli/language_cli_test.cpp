// The command line in the user's language: chosen from the locale
// variables, TOLVANE_LANG and --lang; the help, a repair's log, the dry
// run's report and a batch's last line in Chinese and in English; no
// locale gives the texts of before; the JSON is the same in every language.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/avi_builder.h"
#include "support/cli_process.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using cliproc::Environment;
using cliproc::runCli;

// No locale at all: every variable the choice reads set empty.
Environment noLocale() {
    return {{"TOLVANE_LANG", ""}, {"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", ""}};
}

Environment with(Environment env, const Environment& more) {
    for (const auto& [name, value] : more) env.emplace_back(name, value);
    return env;
}

// The environments of the three languages. Windows takes the UI language,
// not the locale variables, and has no "no locale": TOLVANE_LANG there.
#if defined(_WIN32)
Environment defaultTexts() { return {{"TOLVANE_LANG", "C"}}; }
Environment chinese(const char*) { return {{"TOLVANE_LANG", "zh"}}; }
Environment english(const char*) { return {{"TOLVANE_LANG", "en"}}; }
#else
Environment defaultTexts() { return noLocale(); }
Environment chinese(const char* locale) { return with(noLocale(), {{"LANG", locale}}); }
Environment english(const char* locale) { return with(noLocale(), {{"LANG", locale}}); }
#endif

// Two video chunks, 300 bytes of garbage, a third: damage at frame 2.
Bytes damagedFile() {
    AviBuilder b;
    b.stream(StreamSpec{});
    b.chunk("00dc", 200).chunk("00dc", 200);
    b.raw(Bytes(300, 'x'));
    b.chunk("00dc", 200);
    b.withIndex();
    return b.build();
}

enum class Lang { Default, Chinese, English };

// What `repair missing.avi` prints tells the three apart: the log line is
// the core's (Chinese by default), the reason on standard error the
// command line's (English by default).
Lang languageOfRun(const cliproc::CliRun& r) {
    const bool chineseLog = r.out.find("无法打开文件") != std::string::npos;
    const bool englishLog = r.out.find("Cannot open the file") != std::string::npos;
    const bool chineseReason = r.err.find("文件不存在") != std::string::npos;
    const bool englishReason = r.err.find("no such file") != std::string::npos;
    if (chineseLog && chineseReason) return Lang::Chinese;
    if (englishLog && englishReason) return Lang::English;
    if (chineseLog && englishReason) return Lang::Default;
    ADD_FAILURE() << "a mixed run: " << r.out << r.err;
    return Lang::Default;
}

struct ChoiceCase {
    const char* name;
    Environment env;
    std::vector<std::string> args;  // none: repair missing.avi
    Lang expected;
};

TEST(LanguageCli, ChosenFromTheLocaleThenTolvaneLangThenTheOption) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows takes the user's UI language, not the locale variables";
#endif
    const ChoiceCase cases[] = {
        {"no_locale", {}, {}, Lang::Default},
        {"c_locale", {{"LANG", "C"}}, {}, Lang::Default},
        {"c_utf8", {{"LC_ALL", "C.UTF-8"}}, {}, Lang::Default},
        {"posix", {{"LANG", "POSIX"}}, {}, Lang::Default},
        {"chinese", {{"LANG", "zh_CN.UTF-8"}}, {}, Lang::Chinese},
        {"taiwan", {{"LANG", "zh_TW.UTF-8"}}, {}, Lang::Chinese},
        {"english", {{"LANG", "en_US.UTF-8"}}, {}, Lang::English},
        {"german", {{"LANG", "de_DE.UTF-8"}}, {}, Lang::English},
        {"lc_messages_before_lang", {{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {}, Lang::English},
        {"lc_all_before_lc_messages", {{"LC_MESSAGES", "en_US"}, {"LC_ALL", "zh_CN.UTF-8"}}, {}, Lang::Chinese},
        {"language_first_entry", {{"LANGUAGE", "en:zh_CN"}, {"LC_ALL", "zh_CN.UTF-8"}}, {}, Lang::English},
        {"language_over_c", {{"LANGUAGE", "zh_CN:en"}, {"LANG", "C"}}, {}, Lang::Chinese},
        {"empty_ones_skipped", {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "zh_CN.UTF-8"}}, {}, Lang::Chinese},
        {"tolvane_lang_en", {{"LANG", "zh_CN.UTF-8"}, {"TOLVANE_LANG", "en"}}, {}, Lang::English},
        {"tolvane_lang_zh", {{"LANG", "en_US.UTF-8"}, {"TOLVANE_LANG", "zh"}}, {}, Lang::Chinese},
        {"tolvane_lang_c", {{"LANG", "zh_CN.UTF-8"}, {"TOLVANE_LANG", "C"}}, {}, Lang::Default},
        {"tolvane_lang_unknown_ignored", {{"LANG", "zh_CN.UTF-8"}, {"TOLVANE_LANG", "fr"}}, {}, Lang::Chinese},
        {"option_beats_variable", {{"TOLVANE_LANG", "zh"}}, {"--lang", "en", "repair", "missing.avi"}, Lang::English},
        {"option_with_equals", {{"LANG", "en_US.UTF-8"}}, {"--lang=zh", "repair", "missing.avi"}, Lang::Chinese},
        {"option_after_the_file", {}, {"repair", "missing.avi", "--lang", "zh"}, Lang::Chinese},
    };
    TempDir dir;
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> args =
            c.args.empty() ? std::vector<std::string>{"repair", "missing.avi"} : c.args;
        const auto r = runCli(args, dir.path(), with(noLocale(), c.env));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(languageOfRun(r), c.expected) << r.out << r.err;
    }
}

TEST(LanguageCli, BadLangValueIsAUsageError) {
    TempDir dir;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--lang", "fr", "check", "x.avi"}, {"--lang=", "check", "x.avi"}, {"check", "x.avi", "--lang"}}) {
        const auto r = runCli(args, dir.path());
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("--lang needs zh or en"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: tolvane-cli"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The help: no locale and TOLVANE_LANG=C print the same bytes; English is
// those bytes too (they were written in English); Chinese translates every
// line but keeps the commands and options as typed.
TEST(LanguageCli, HelpInEachLanguage) {
    TempDir dir;
    const auto none = runCli({"--help"}, dir.path(), defaultTexts());
    const auto c = runCli({"--help"}, dir.path());
    const auto en = runCli({"--help"}, dir.path(), english("en_US.UTF-8"));
    const auto zh = runCli({"--lang", "zh", "--help"}, dir.path());
    for (const auto* r : {&none, &c, &en, &zh}) EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(none.out, c.out);
    EXPECT_EQ(en.out, c.out);
    EXPECT_EQ(c.out.rfind("usage: tolvane-cli [--json] [--recursive] inspect FILE...\n", 0), 0u) << c.out;
    EXPECT_NE(c.out.find("\nOptions:\n"), std::string::npos);
    EXPECT_EQ(zh.out.rfind("用法: tolvane-cli [--json] [--recursive] inspect FILE...\n", 0), 0u) << zh.out;
    for (const char* words : {"\n命令:\n", "\n选项:\n", "退出状态: 0 每个文件都已完成", "  --lang LANG "})
        EXPECT_NE(zh.out.find(words), std::string::npos) << words;
    for (const char* english : {"Options:", "Commands:", "show this help", "Exit status"})
        EXPECT_EQ(zh.out.find(english), std::string::npos) << english;
    // Same options, in the same order, in both.
    const auto optionsOf = [](const std::string& help) {
        std::vector<std::string> names;
        for (std::size_t at = 0; (at = help.find("\n  --", at)) != std::string::npos; ++at)
            names.push_back(help.substr(at + 3, help.find(' ', at + 3) - at - 3));
        return names;
    };
    EXPECT_EQ(optionsOf(zh.out), optionsOf(c.out));
    EXPECT_EQ(optionsOf(c.out).size(), 10u);
}

// A batch repair of two damaged files: the log lines and the last line,
// byte for byte, in each language.
TEST(LanguageCli, RepairLogAndSummaryInEachLanguage) {
    struct Case {
        const char* name;
        Environment env;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"default", defaultTexts(),
         "a.avi:\n开始修复文件,请稍候...\n发现错误数据在第2帧\n文件修复完成\n"
         "b.avi:\n开始修复文件,请稍候...\n发现错误数据在第2帧\n文件修复完成\n"
         "missing.avi:\n无法打开文件\n"
         "3 files: 2 repaired, 0 already whole, 1 failed, 0 refused\n",
         "tolvane-cli: missing.avi: no such file\n"},
        {"chinese", chinese("zh_CN.UTF-8"),
         "a.avi:\n开始修复文件,请稍候...\n发现错误数据在第2帧\n文件修复完成\n"
         "b.avi:\n开始修复文件,请稍候...\n发现错误数据在第2帧\n文件修复完成\n"
         "missing.avi:\n无法打开文件\n"
         "3个文件:已修复2,原本完好0,失败1,拒绝0\n",
         "tolvane-cli: missing.avi: 文件不存在\n"},
        {"english", english("en_GB.UTF-8"),
         "a.avi:\nStarting the repair, please wait...\nDamaged data found (frame 2)\nRepair complete\n"
         "b.avi:\nStarting the repair, please wait...\nDamaged data found (frame 2)\nRepair complete\n"
         "missing.avi:\nCannot open the file\n"
         "3 files: 2 repaired, 0 already whole, 1 failed, 0 refused\n",
         "tolvane-cli: missing.avi: no such file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "a.avi", damagedFile());
        writeFile(dir / "b.avi", damagedFile());
        const auto r = runCli({"repair", "a.avi", "b.avi", "missing.avi"}, dir.path(), c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The dry run's report of the same file, in each language.
TEST(LanguageCli, CheckReportInEachLanguage) {
    TempDir dir;
    const Bytes file = damagedFile();
    writeFile(dir / "d.avi", file);
    const auto en = runCli({"--lang", "en", "check", "d.avi"}, dir.path());
    const auto zh = runCli({"--lang", "zh", "check", "d.avi"}, dir.path());
    const auto none = runCli({"check", "d.avi"}, dir.path(), defaultTexts());
    ASSERT_EQ(en.status, 0) << en.err;
    ASSERT_EQ(zh.status, 0) << zh.err;
    EXPECT_EQ(none.out.find("d.avi: AVI文件 "), 0u) << none.out;
    EXPECT_NE(none.out.find("\n  damaged data at frame 2, offset "), std::string::npos) << none.out;
    EXPECT_NE(none.out.find(", over the old index ("), std::string::npos) << none.out;
    EXPECT_EQ(en.out.find("d.avi: AVI file "), 0u) << en.out;
    EXPECT_NE(en.out.find("\n  damaged data at frame 2, offset "), std::string::npos) << en.out;
    EXPECT_EQ(zh.out.find("d.avi: AVI文件 "), 0u) << zh.out;
    EXPECT_NE(zh.out.find("\n  损坏的数据在第2帧,偏移"), std::string::npos) << zh.out;
    EXPECT_NE(zh.out.find("修复将索引3个条目(3帧),并在偏移"), std::string::npos) << zh.out;
    EXPECT_NE(zh.out.find(",覆盖旧索引(到文件末尾共"), std::string::npos) << zh.out;
    EXPECT_EQ(readFile(dir / "d.avi"), file);
}

// --json prints the same document whatever the language: the log in the
// default (Chinese) texts, the reasons as codes, the errors in the default
// words. Standard error still speaks the user's language.
TEST(LanguageCli, JsonIsTheSameInEveryLanguage) {
    const Environment envs[] = {defaultTexts(), chinese("zh_CN.UTF-8"), english("en_US.UTF-8"),
                                {{"TOLVANE_LANG", "en"}}, {{"TOLVANE_LANG", "zh"}}};
    for (const char* command : {"inspect", "check", "repair"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> outs;
        for (const Environment& env : envs) {
            TempDir dir;
            writeFile(dir / "a.avi", damagedFile());
            writeFile(dir / "not.avi", Bytes(64, 'x'));
            const auto r = runCli({"--json", command, "a.avi", "not.avi", "missing.avi"}, dir.path(), env);
            EXPECT_EQ(r.status, 1);
            outs.push_back(r.out);
        }
        for (const std::string& out : outs) EXPECT_EQ(out, outs.front());
        EXPECT_NE(outs.front().find("\"error\": \"no such file\""), std::string::npos) << outs.front();
        if (std::string(command) == "repair")
            EXPECT_NE(outs.front().find("\"发现错误数据在第2帧\""), std::string::npos) << outs.front();
    }
    TempDir dir;
    const auto zh = runCli({"--json", "--lang", "zh", "check", "missing.avi"}, dir.path());
    EXPECT_EQ(zh.err, "tolvane-cli: missing.avi: 文件不存在\n");
}

}  // namespace
}  // namespace tolvane::test
