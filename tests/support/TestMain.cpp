#include <windows.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // No error boxes: a test that provokes a failure must not wait for a click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
