// The desktop tests' main: one QApplication on the offscreen platform (unless the caller chose
// another, e.g. xcb under Xvfb for screenshots), then every GoogleTest case.
#include <QApplication>

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
