// The language of a Windows user: the language of the user interface
// Windows shows, which has no "no language" state. Chinese (any of its
// sublanguages: simplified or traditional) gives Chinese, any other English.
#include <windows.h>

#include "core/language.h"

namespace tolvane {

texts::Language systemLanguage() {
    const LANGID ui = GetUserDefaultUILanguage();
    return PRIMARYLANGID(ui) == LANG_CHINESE ? texts::Language::Chinese : texts::Language::English;
}

}  // namespace tolvane
