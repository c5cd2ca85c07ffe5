#include "ORQ_MeasurementEntry.h"

#include "cORQ_DlgMeaMain.h"

#include "ORQ_Log.h"
#include "ORQ_ReturnCodes.h"
#include "QWinWidget.h"
#include "cORQ_Instance.h"
#include "qMod_CommonMeaMain.h"

#include <vector>

namespace {
ORQ_LOGGER("velmar.ORQ.MeasurementEntry")
}

int gORQ_ShowMeasurementDialog(unsigned long long parentWindow, int mode, int flags, QString* measurementId)
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    if (!instance || !instance->GetConduit()) {
        ORQ_LOG_WARN("gORQ_ShowMeasurementDialog: the library is not initialised");
        return 1;
    }
    // A measurement to open that the kernel does not know is refused before
    // anything is shown, rather than leaving the dialog on its start page.
    if (measurementId && !measurementId->isEmpty()) {
        qMod_CommonMeaMain probe;
        probe.Init(instance->GetConduit(), "kernel:Project_CmdDI", mode);
        if (!probe.SelectProject(*measurementId)) {
            ORQ_LOG_WARN("gORQ_ShowMeasurementDialog: no measurement " << measurementId->toStdString());
            return orq_InputInvalid;
        }
    }
    QWinWidget host(static_cast<WId>(parentWindow));
    host.showCentered();
    instance->iMeasureControl = 0;

    int result = 10;
    {
        cORQ_DlgMeaMain dialog(&host, Qt::WindowFlags(), mode, flags);
        QString name;
        int nameLock = 0;
        if (instance->TakePendingProjectName(&name, &nameLock))
            dialog.PresetProjectName(name, nameLock);
        QString templateId;
        bool templateLock = false;
        if (instance->TakePendingTemplate(&templateId, &templateLock))
            dialog.PresetTemplate(templateId, templateLock);
        if (!instance->GetPendingImages().empty()) {
            std::map<int, QStringList> images = instance->GetPendingImages();
            instance->ClearPendingImages();
            dialog.PresetImages(images);
        }
        if (measurementId && !measurementId->isEmpty()) {
            const std::wstring id = measurementId->toStdWString();
            dialog.PresetMeasurement(id.c_str());
        }
        result = dialog.exec() == QDialog::Accepted ? 0 : 10;
        // Closed after a run that failed (as CloseAfterMeasurement closes
        // it): never success.
        if (result == 0 && dialog.LastRunFailed()) {
            ORQ_LOG_WARN("gORQ_ShowMeasurementDialog: the last measurement run failed");
            result = 1;
        }
        // Images the host added that the kernel refused were not measured:
        // what was asked is not done, though the others are measured.
        if (result == 0 && !dialog.RefusedHostImages().isEmpty()) {
            ORQ_LOG_WARN("gORQ_ShowMeasurementDialog: " << dialog.RefusedHostImages().size()
                                                        << " of the images added were not measured");
            result = 1;
        }
        if (measurementId)
            *measurementId = dialog.MeasurementId();
    }
    return result;
}
