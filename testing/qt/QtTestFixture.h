#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>

class QTemporaryDir;

namespace OrqTesting {

// Fixture for GUI and settings tests: one QApplication on the offscreen
// platform for the test program, and a private settings and data folder per
// test (XDG_CONFIG_HOME, XDG_DATA_HOME, the library's ORQ_APPDATA_DIR and
// ORQ_DOCUMENTS_DIR and QSettings' paths point into it). The private folders
// lie in one folder of the program's run, removed when the program ends.
class QtTest : public ::testing::Test {
protected:
    QtTest();
    ~QtTest() override;
    void SetUp() override;
    void TearDown() override;

    QString privateFolder() const;

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace OrqTesting
