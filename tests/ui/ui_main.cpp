// Window tests run in one application object, on Qt's offscreen platform
// unless a display is asked for.
#include "application.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ZanquilApplication app(argc, argv);
    app.Title = QStringLiteral("Zanquil图片处理器");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
