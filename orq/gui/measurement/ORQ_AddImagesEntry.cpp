#include "ORQ_AddImagesEntry.h"

#include "QWinWidget.h"
#include "cORQ_DlgAddImages.h"
#include "cORQ_Instance.h"
#include "qMod_CommonMeaMain.h"

#include "ZEPH_Codes.h"

#include <QApplication>

#include <log4cxx/logger.h>

int gORQ_ShowAddImagesDialog(unsigned long long parentWindow)
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("velmar.ORQ.AddImagesEntry");
    LOG4CXX_INFO(logger, "GUI_ShowAddImages() startet.");
    cORQ_Instance* instance = cORQ_Instance::Get();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !instance || !instance->GetEventHandler() ||
        !instance->GetConduit())
        return 1;
    QWinWidget host{static_cast<WId>(parentWindow)};
    host.showCentered();
    qMod_CommonMeaMain model;
    if (model.Init(instance->GetConduit(), QString::fromWCharArray(zeph::ZEPH_DI_PROJECT_CMD), 3) != 0) {
        LOG4CXX_WARN(logger, "GUI_ShowAddImages(): the project command interface is not available");
        return 1;
    }
    {
        cORQ_DlgAddImages dialog(QStringLiteral("kernel:AddImages"), model.GetProjectCameraNames(), &host);
        dialog.SetModel(&model);
        dialog.exec();
    }
    return 0;
}
