#include "cORQ_MeaMainParts.h"

#include "ORQ_API.h"

#include "cORQ_DlgAddImages.h"
#include "cORQ_DlgCheckCamera.h"
#include "cORQ_DlgMeaRedoCalc.h"
#include "cORQ_WgFixedReferencePoints.h"
#include "cORQ_WgMea3DView.h"
#include "cORQ_WgMeaDashboard.h"
#include "cORQ_WgMeaImages.h"
#include "cORQ_WgMeaMedium.h"
#include "cORQ_WgMeaMinimal.h"
#include "cORQ_WgMeaPoints.h"
#include "cORQ_WgMeaProject.h"
#include "qMod_CommonMeaMain.h"

#include <QVariant>

QWidget* cORQ_MeaMainParts::CreateGallery(int, QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName("GalleryPlaceholder");
    return page;
}

cORQ_MeaProjectPanelBase* cORQ_MeaMainParts::CreateProjectPanel(QWidget* parent)
{
    return new cORQ_WgMeaProject(parent);
}

QWidget* cORQ_MeaMainParts::CreateProgressTab(eProgressTab tab, qMod_CommonMeaMain* model, int measureFlags,
                                              int mode, QWidget* parent)
{
    if (tab == Medium) {
        auto* page = new cORQ_WgMeaMedium(measureFlags, mode, parent);
        page->SetModel(model);
        return page;
    }
    if (tab == Points) {
        auto* page = new cORQ_WgMeaPoints(parent);
        page->TableModel()->SetMeaModel(model);
        return page;
    }
    if (tab == FixedReferencePoints)
        return new cORQ_WgFixedReferencePoints(mode, model, parent);
    if (tab == Minimal)
        return new cORQ_WgMeaMinimal(measureFlags, parent, Qt::WindowFlags(), mode);
    if (tab == Dashboard)
        return new cORQ_WgMeaDashboard(model, measureFlags, parent);
    if (tab == Images)
        return new cORQ_WgMeaImages(1, model, parent);
    if (tab == View3D) {
        auto* page = new cORQ_WgMea3DView(mode, parent);
        page->SetModel(model);
        if (measureFlags & orq_MeasureFlag_SkipToResult)
            page->DrawWhenFinished();
        page->setProperty("depth", 1);
        return page;
    }
    auto* page = new QWidget(parent);
    page->setObjectName(QString("ProgressTab%1").arg(int(tab)));
    page->setProperty("depth", 1);
    return page;
}

bool cORQ_MeaMainParts::RunAddImages(qMod_CommonMeaMain* model, const QStringList& cameraNames, QWidget* parent)
{
    cORQ_DlgAddImages dialog("kernel:AddImages", cameraNames, parent);
    dialog.SetModel(model);
    return dialog.exec() == QDialog::Accepted;
}

bool cORQ_MeaMainParts::RunRedoCalculation(qMod_CommonMeaMain* model, int* measureFlags, QWidget* parent)
{
    cORQ_DlgMeaRedoCalc dialog(model, measureFlags, parent);
    return dialog.exec() == QDialog::Accepted;
}

void cORQ_MeaMainParts::RunCheckCamera(const QString& templateId, bool hasImages, QWidget* parent)
{
    cORQ_DlgCheckCamera dialog(templateId, hasImages, parent);
    dialog.exec();
}

void cORQ_MeaMainParts::RunProjectSettings(const QString&, QWidget*) {}
