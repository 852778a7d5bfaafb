// Which language the user reads: from the system's settings, overridden by
// TOLVANE_LANG and, on the command line, by --lang.
#pragma once

#include <optional>
#include <string_view>

#include "core/texts.h"

namespace tolvane {

// A locale name as POSIX writes it ("zh_CN.UTF-8", "en_US", "de", "C"):
// a Chinese one (zh...) gives Chinese, none, "C" or "POSIX" (with any
// codeset: "C.UTF-8") the default texts, any other named language English.
texts::Language languageOfLocale(std::string_view locale);

// The value of --lang or TOLVANE_LANG: "zh" or "en" (and "C", the default
// texts, for scripts and test runs that need today's texts whatever the
// system says); nothing for any other value.
std::optional<texts::Language> languageOfSetting(std::string_view setting);

// The system's choice. POSIX: the first that is set and not empty of
// LANGUAGE (its first entry), LC_ALL, LC_MESSAGES, LANG. Windows: the
// user's UI language. Implemented per system (posix/, win32/).
texts::Language systemLanguage();

// TOLVANE_LANG where it names a language, otherwise the system's choice.
texts::Language chosenLanguage();

}  // namespace tolvane
