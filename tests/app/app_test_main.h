// main() for the window tests: the same application object as the program,
// so that the exception display in notify() is in place.
#pragma once

#include <QTest>

#include "app/application.h"

#define TOLVANE_APP_TEST_MAIN(TestClass)                   \
    int main(int argc, char* argv[]) {                     \
        tolvane::app::Application application(argc, argv); \
        TestClass test;                                    \
        return QTest::qExec(&test, argc, argv);            \
    }
