// A host test program linked against libORQ.so: its own folders in a
// temporary directory, its own Qt application, the library started with
// its project folder there and released again after each test.
#pragma once

#include "ORQ_API.h"
#include "ORQ_HostRuntime_test.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

namespace OrqLinkedHost {

class cLinkedHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* sub : {"config", "data", "appdata", "documents", "kernel", "projects"})
            QDir().mkpath(m_dir.filePath(sub));
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_dir.filePath("data").toLocal8Bit());
        qputenv("ORQ_APPDATA_DIR", m_dir.filePath("appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", m_dir.filePath("documents").toLocal8Bit());
        qputenv("ZEPH_DATA_DIR", m_dir.filePath("kernel").toLocal8Bit());
        OrqHostRuntime::UseOwnRuntimeFolder();
        // A host with a Qt application of its own, which the library uses
        // (and leaves alone when it goes).
        static int argc = 1;
        static char name[] = "host";
        static char* argv[] = {name, nullptr};
        static QApplication* app = new QApplication(argc, argv);
        ASSERT_EQ(QApplication::instance(), app);
        ASSERT_EQ(gORQ_Init(1), orq_Success);
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, m_dir.filePath("config"));
        ASSERT_EQ(gORQ_SetProjectDirectory(m_dir.filePath("projects").toStdWString().c_str()), orq_Success);
    }
    void TearDown() override
    {
        while (gORQ_IsInitialized() == orq_Success)
            gORQ_Release();
    }

    QTemporaryDir m_dir;
};

} // namespace OrqLinkedHost
