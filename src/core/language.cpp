/*
 * Maps a locale name or a setting string to a texts::Language. chosenLanguage uses TOLVANE_LANG
 * only when it holds a recognised setting, and otherwise falls back to systemLanguage, including
 * when the variable is set to an unknown value.
 */
#include "core/language.h"

#include <cstdlib>

namespace tolvane {

texts::Language languageOfLocale(std::string_view locale) {
    // "C.UTF-8", "POSIX@euro": the language is what comes before the
    // codeset and the modifier.
    const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return texts::Language::Default;
    // Accepts "zh", "zh_CN" or "zh-TW", but a name like "zha" only begins with zh and falls
    // through to English.
    if (name.substr(0, 2) == "zh" && (name.size() == 2 || name[2] == '_' || name[2] == '-'))
        return texts::Language::Chinese;
    return texts::Language::English;
}

std::optional<texts::Language> languageOfSetting(std::string_view setting) {
    if (setting == "zh") return texts::Language::Chinese;
    if (setting == "en") return texts::Language::English;
    if (setting == "C") return texts::Language::Default;
    return std::nullopt;
}

texts::Language chosenLanguage() {
    if (const char* setting = std::getenv("TOLVANE_LANG"))
        if (const auto language = languageOfSetting(setting)) return *language;
    return systemLanguage();
}

}  // namespace tolvane
