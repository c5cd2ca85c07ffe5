#pragma once
// Shared set-up of the measurement GUI tests: an instance started over a
// private kernel stand-in, and a one-camera template and project in it.

#include "GuiTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Instance.h"
#include "qMod_CommonMeaMain.h"

#include "ZEPH_Codes.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace MeaTest {

// Points the instance's folders into `folder` and starts it.
inline void StartInstance(const QString& folder)
{
    qputenv("ORQ_APPDATA_DIR", (folder + "/appdata").toLocal8Bit());
    qputenv("ORQ_DOCUMENTS_DIR", (folder + "/documents").toLocal8Bit());
    qputenv("ZEPH_DATA_DIR", (folder + "/kernel").toLocal8Bit());
    qunsetenv("ZEPH_FAIL");
    ASSERT_EQ(gORQ_Init(1), orq_Success);
}

// Projects are kept in `folder`/projects.
inline void UseProjectFolder(const QString& folder)
{
    const QString projects = folder + "/projects";
    ASSERT_TRUE(QDir().mkpath(projects));
    ASSERT_EQ(gORQ_SetProjectDirectory(projects.toStdWString().c_str()), orq_Success);
}

// Releases every start of the instance, however many there were.
inline void StopInstance()
{
    while (gORQ_IsInitialized() == orq_Success)
        gORQ_Release();
    cORQ_Instance::DestroyInstance();
    qunsetenv("ZEPH_DATA_DIR");
}

// A template `name` holding one small camera (40x30 pixels on 4x3 mm, ck 5);
// its id lands in `id`.
inline void MakeOneCameraTemplate(const std::wstring& name, QString* id)
{
    sORQ_Camera cam;
    std::memset(&cam, 0, sizeof(cam));
    std::wcsncpy(cam.sName, L"Camera", ORQ_NAME_LENGTH - 1);
    cam.iResolutionX = 40;
    cam.iResolutionY = 30;
    cam.dSensorWidth = 4;
    cam.dSensorHeight = 3;
    cam.dCK = 5;
    sORQ_ComponentListItem item;
    std::memset(&item, 0, sizeof(item));
    ASSERT_EQ(gORQ_Components_CreateCamera(&cam, item.sID, ORQ_NAME_LENGTH), orq_Success);
    sORQ_Template tpl;
    std::memset(&tpl, 0, sizeof(tpl));
    std::wcsncpy(tpl.sName, name.c_str(), ORQ_NAME_LENGTH - 1);
    tpl.uItemCount = 1;
    tpl.pItems = &item;
    wchar_t buffer[256] = {0};
    ASSERT_EQ(gORQ_Components_CreateTemplate(&tpl, buffer, 256), orq_Success);
    *id = QString::fromWCharArray(buffer);
}

// A new project `name` on a fresh one-camera template of the same name.
inline void StartProject(qMod_CommonMeaMain* model, const std::wstring& name)
{
    QString id;
    ASSERT_NO_FATAL_FAILURE(MakeOneCameraTemplate(name, &id));
    ASSERT_EQ(model->Init(cORQ_Instance::Get()->GetConduit(), QString::fromWCharArray(zeph::ZEPH_DI_PROJECT_CMD), 3),
              0);
    ASSERT_EQ(model->CreateProject(QString::fromStdWString(name), id, false), 0);
}

// A test with the instance started in its private folder and stopped after.
class InstanceTest : public OrqGuiTesting::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartInstance(privateFolder()));
    }
    void TearDown() override
    {
        StopInstance();
        GuiTest::TearDown();
    }
};

// The same with a project folder.
class ProjectFolderTest : public InstanceTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(InstanceTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(UseProjectFolder(privateFolder()));
    }
};

} // namespace MeaTest
