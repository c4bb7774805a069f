// GoogleTest inside a Qt application, so that tests can run the event loop and coroutines.
// GUI test programs get a QApplication (they run under the test display), the others a core one.
#include <QApplication>
#include <QCoreApplication>

#include <gmock/gmock.h>

#include <memory>

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS(); // listing needs no application, nor a display

#ifdef KORMAQ_TEST_GUI
    auto app = std::make_unique<QApplication>(argc, argv);
#else
    auto app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    QCoreApplication::setOrganizationName(QStringLiteral("Kormaq"));
    QCoreApplication::setApplicationName(QStringLiteral("KormaqTests"));
    return RUN_ALL_TESTS();
}
