// Every text a person reads exists in Chinese and in English with the same
// "{}" placeholders, and the translation files (po/*.po) hold exactly the
// table in the code: no text without its translation, none left behind.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/file_record.h"
#include "cli/messages.h"
#include "core/language.h"
#include "core/texts.h"

namespace tolvane::test {
namespace {

using texts::Language;
using texts::Text;

std::vector<const Text*> allTexts() {
    std::vector<const Text*> all;
    for (const texts::Slot* slot : texts::kAll) all.push_back(&slot->text);
    all.insert(all.end(), std::begin(cli::msg::kAll), std::end(cli::msg::kAll));
    for (const Text* t : cli::reasonTexts()) all.push_back(t);
    return all;
}

// The placeholders of a text, in order: "{}" only; a printf conversion
// ("%s") would show as it is.
std::string placeholders(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; (at = text.find_first_of("{%", at)) != std::string::npos; ++at)
        if (text.compare(at, 2, "{}") == 0 || text[at] == '%') out += text.substr(at, 2);
    return out;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct PoEntry {
    std::string msgid;
    std::string msgstr;
};

// A .po file's entries by msgctxt; its strings continued over several
// quoted lines, with the C escapes gettext writes.
std::map<std::string, PoEntry> readPo(const std::string& path) {
    std::map<std::string, PoEntry> entries;
    std::istringstream in(slurp(path));
    std::string line, ctxt, field;
    PoEntry entry;
    std::string* into = nullptr;
    const auto finish = [&] {
        if (!ctxt.empty()) entries[ctxt] = entry;
        ctxt.clear();
        entry = {};
        into = nullptr;
    };
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            if (line.empty()) finish();
            continue;
        }
        const std::size_t quote = line.find('"');
        if (quote == std::string::npos) continue;
        const std::string key = line.substr(0, quote);
        if (key.rfind("msgctxt", 0) == 0) into = &ctxt;
        if (key.rfind("msgid", 0) == 0) into = &entry.msgid;
        if (key.rfind("msgstr", 0) == 0) into = &entry.msgstr;
        if (into == nullptr) continue;
        for (std::size_t i = quote + 1; i + 1 < line.size(); ++i) {
            if (line[i] != '\\') {
                *into += line[i];
                continue;
            }
            const char c = line[++i];
            *into += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
    }
    finish();
    return entries;
}

const std::string kSource = TOLVANE_SOURCE_DIR;

TEST(Catalogue, EveryTextHasBothLanguagesWithTheSamePlaceholders) {
    std::set<std::string> ids;
    for (const Text* text : allTexts()) {
        SCOPED_TRACE(text->id);
        EXPECT_TRUE(ids.insert(text->id).second) << "the id is used twice";
        for (Language language : {Language::Chinese, Language::English}) {
            EXPECT_STRNE(text->in(language), "") << "no text in language " << static_cast<int>(language);
        }
        EXPECT_EQ(placeholders(text->zh), placeholders(text->en));
        EXPECT_EQ(placeholders(text->zh).find('%'), std::string::npos) << "a printf conversion in a text";
        // The default language shows the text as it was first written.
        EXPECT_STREQ(text->in(Language::Default), text->englishByDefault ? text->en : text->zh);
    }
    EXPECT_GE(ids.size(), 150u);
}

TEST(Catalogue, TranslationFilesHoldExactlyTheTable) {
    for (const auto& [file, language] :
         {std::pair{"po/en.po", Language::English}, std::pair{"po/zh_CN.po", Language::Chinese}}) {
        SCOPED_TRACE(file);
        std::map<std::string, PoEntry> po = readPo(kSource + "/" + file);
        ASSERT_FALSE(po.empty()) << "cannot read " << kSource << "/" << file;
        for (const Text* text : allTexts()) {
            SCOPED_TRACE(text->id);
            const auto it = po.find(text->id);
            if (it == po.end()) {
                ADD_FAILURE() << "no translation in " << file;
                continue;
            }
            EXPECT_EQ(it->second.msgid, text->in(Language::Default));
            EXPECT_EQ(it->second.msgstr, text->in(language));
            EXPECT_EQ(placeholders(it->second.msgid), placeholders(it->second.msgstr));
            po.erase(it);
        }
        for (const auto& [id, entry] : po) ADD_FAILURE() << id << " is in " << file << " but not in the code";
    }
}

// A text added the old way (a bare `const char*`) has no translation: the
// headers must declare every text with both languages, each listed in kAll
// under its own name.
TEST(Catalogue, HeadersDeclareEveryTextWithItsTranslation) {
    struct Header {
        const char* path;
        const char* declaration;  // what declares a text; its first group is the name, the second its id
        std::string prefix;       // of the id
        std::size_t listed;       // kAll's size
    };
    const Header headers[] = {
        {"src/core/texts.h", R"re(TOLVANE_TEXT\((k\w+)(), )re", "", std::size(texts::kAll)},
        {"src/cli/messages.h", R"re(inline constexpr Text (k\w+)\{\s*"([^"]*)")re", "cli.",
         std::size(cli::msg::kAll)},
    };
    for (const Header& h : headers) {
        SCOPED_TRACE(h.path);
        const std::string text = slurp(kSource + "/" + h.path);
        ASSERT_FALSE(text.empty());
        const std::regex bare(R"(inline constexpr const char\*\s*(k\w+))");
        for (std::sregex_iterator it(text.begin(), text.end(), bare), end; it != end; ++it)
            ADD_FAILURE() << (*it)[1] << " is a text without a translation";
        const std::regex declared(h.declaration);
        std::set<std::string> names;
        for (std::sregex_iterator it(text.begin(), text.end(), declared), end; it != end; ++it) {
            names.insert((*it)[1].str());
            if ((*it)[2].length() > 0) {
                EXPECT_EQ((*it)[2].str(), h.prefix + (*it)[1].str()) << "the id differs from the name";
            }
        }
        EXPECT_EQ(names.size(), h.listed) << "a text missing from kAll";
    }
    // Every text of the core is in kAll under its own name.
    std::set<std::string> listed;
    for (const texts::Slot* slot : texts::kAll) EXPECT_TRUE(listed.insert(slot->text.id).second) << slot->text.id;
}

struct LocaleCase {
    const char* locale;
    Language language;
};

TEST(Language, ComesFromTheLocaleName) {
    const LocaleCase cases[] = {
        {"", Language::Default},           {"C", Language::Default},
        {"POSIX", Language::Default},      {"C.UTF-8", Language::Default},
        {"C.utf8", Language::Default},     {"zh_CN.UTF-8", Language::Chinese},
        {"zh_TW.Big5", Language::Chinese}, {"zh", Language::Chinese},
        {"zh_HK@stroke", Language::Chinese}, {"en_US.UTF-8", Language::English},
        {"en", Language::English},         {"de_DE", Language::English},
        {"fr_FR.UTF-8", Language::English}, {"zha_CN", Language::English},  // Zhuang, not Chinese
    };
    for (const LocaleCase& c : cases)
        EXPECT_EQ(languageOfLocale(c.locale), c.language) << "locale '" << c.locale << "'";
    EXPECT_EQ(languageOfSetting("zh"), Language::Chinese);
    EXPECT_EQ(languageOfSetting("en"), Language::English);
    EXPECT_EQ(languageOfSetting("C"), Language::Default);
    for (const char* bad : {"", "fr", "zh_CN", "EN", "english"}) EXPECT_EQ(languageOfSetting(bad), std::nullopt) << bad;
}

// The texts follow the language set, and the command line's own words keep
// their English in the default language while the log keeps its Chinese.
TEST(Language, TextsFollowTheLanguageSet) {
    struct Restore {
        ~Restore() { texts::setLanguage(Language::Default); }
    } restore;
    EXPECT_STREQ(texts::kAlreadyWhole, "文件完好,无需修复");
    texts::setLanguage(Language::English);
    EXPECT_STREQ(texts::kAlreadyWhole, "The file is whole; no repair needed");
    EXPECT_EQ(std::string(texts::kBadDataAt) + "25" + texts::kFrameSuffix, "Damaged data found (frame 25)");
    EXPECT_EQ(texts::fill(texts::kReferenceUnusable, {"ref.avi", "no stream list"}),
              "The reference file ref.avi cannot be used: no stream list");
    texts::setLanguage(Language::Chinese);
    EXPECT_EQ(std::string(texts::kBadDataAt) + "25" + texts::kFrameSuffix, "发现错误数据在第25帧");
    texts::setLanguage(Language::Default);
    EXPECT_STREQ(texts::kCompleted, "文件修复完成");
    EXPECT_STREQ(cli::msg::kNoMatch.in(Language::Default), "no file matches");
    EXPECT_STREQ(cli::msg::kNoMatch.in(Language::Chinese), "没有匹配的文件");
    EXPECT_STREQ(cli::reasonText(repair::Reason::FileChanged, Language::Default),
                 "the file changed during the repair; nothing written");
}

}  // namespace
}  // namespace tolvane::test
