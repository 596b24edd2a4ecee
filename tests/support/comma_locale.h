#pragma once
// A locale whose decimal point is a comma, for tests of number reading under such a locale: an
// installed one, or else one that localedef builds into a test's folder. (locale_t)0 when there
// is neither; the caller frees it with freelocale.

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <locale.h>
#include <string>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace testsupport {

inline locale_t CommaLocale(const TempDir& dir) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
        locale_t l = newlocale(LC_NUMERIC_MASK, name, locale_t(0));
        if (l != locale_t(0))
            return l;
    }
    std::string source = dir.Write("comma.src", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3\n"
                                                "END LC_NUMERIC\n");
    // localedef warns about the categories the source leaves out and still writes the locale.
    std::string command = "localedef -c -i '" + source + "' '" + dir.File("comma") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1)
        return locale_t(0);
    ScopedEnv path("LOCPATH", dir.Path().c_str());
#if defined(__SANITIZE_ADDRESS__)
    // The C library never frees its copy of LOCPATH's folder list.
    __lsan::ScopedDisabler keep;
#endif
    return newlocale(LC_NUMERIC_MASK, "comma", locale_t(0));
}

} // namespace testsupport
