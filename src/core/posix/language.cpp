// The language of a POSIX user: the locale variables, in the order gettext
// reads them for messages.
#include <cstdlib>
#include <string_view>

#include "core/language.h"

namespace tolvane {

texts::Language systemLanguage() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string_view locale(value);
        // LANGUAGE is a list of preferences, "zh_CN:en": the first counts.
        if (std::string_view(name) == "LANGUAGE") locale = locale.substr(0, locale.find(':'));
        if (locale.empty()) continue;
        return languageOfLocale(locale);
    }
    return texts::Language::Default;
}

}  // namespace tolvane
