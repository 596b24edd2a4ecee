// Entry point of every test suite: no dialogs, and a locale that uses a comma as the
// decimal point when the machine has one, so that code reading numbers proves it does
// not depend on the user's locale.
#include "platform/debug/debug.h"

#include <clocale>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    platform::SetMessageBoxesEnabled(false);
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
        if (std::setlocale(LC_NUMERIC, name))
            break;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
