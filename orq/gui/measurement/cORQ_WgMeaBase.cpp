#include "cORQ_WgMeaBase.h"

#include "ORQ_RefusalList.h"
#include "cORQ_DlgQualityCheckResults.h"

#include "ORQ_API.h"
#include "ORQ_ReturnCodes.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_WgRingProgress.h"
#include "qMod_CommonMeaMain.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QVariant>

namespace {

template <class T>
std::unique_ptr<T> CopyList(const std::unique_ptr<T>& list)
{
    return list ? std::make_unique<T>(*list) : nullptr;
}

cORQ_EventHandler* Handler()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetEventHandler() : nullptr;
}

void Warn(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.setDefaultButton(static_cast<QPushButton*>(nullptr));
    box.exec();
}

} // namespace

cORQ_WgMeaBase::cORQ_WgMeaBase(qMod_CommonMeaMain* model, int measureFlags, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), iMeasureFlags(measureFlags)
{
    // Adopted by the page's layout.
    pRingOverall = new cORQ_WgRingProgress("Overall");
    pRingOverall->setProperty("depth", "1");
    pRingOverall->setValue(0);
    pModel = model;
    if (measureFlags & orq_MeasureFlag_SkipToResult)
        if (cORQ_EventHandler* handler = Handler())
            connect(handler, &cORQ_EventHandler::receivedEventMagicNumbersData, this,
                    &cORQ_WgMeaBase::OnReceivedEventMagicNumbersDataInit);
    connect(pRingOverall, &cORQ_WgRingProgress::signalMouseDoubleClicked, this,
            &cORQ_WgMeaBase::OnDoubleClickedOverallProgress);
}

cORQ_WgMeaBase::~cORQ_WgMeaBase()
{
    // A ring no layout adopted has no parent to free it.
    for (cORQ_WgRingProgress* ring : {pRingOverall, pRingMeasurement, pRingOrientation, pRingAssignment,
                                      pRingAdjustment})
        if (ring && !ring->parent())
            delete ring;
}

const QColor& cORQ_WgMeaBase::DefaultBarColor()
{
    static const QColor color(0, 151, 186);
    return color;
}

QColor cORQ_WgMeaBase::ResultColor(int overallResult, const QColor& current)
{
    switch (overallResult) {
    case orq_QualityState_PassedGreen:
        return QColor(76, 157, 47);
    case orq_QualityState_PassedYellow:
        return QColor(244, 196, 0);
    case orq_QualityState_Failed:
        return QColor(216, 41, 47);
    default:
        return current;
    }
}

void cORQ_WgMeaBase::ApplyMagicNumbers(cORQ_EventMagicNumbers* pData)
{
    if (pData) {
        if (pRingOverall) {
            pRingOverall->setBarColor(ResultColor(pData->iOverallResult, pRingOverall->barColor()));
            pRingOverall->update();
        }
        CacheMagicNumberEventData(pData);
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void cORQ_WgMeaBase::OnReceivedEventMagicNumbersData(cORQ_EventMagicNumbers* pData) { ApplyMagicNumbers(pData); }

void cORQ_WgMeaBase::OnReceivedEventMagicNumbersDataInit(cORQ_EventMagicNumbers* pData)
{
    // Disconnect first: the event processing below may deliver the next one.
    if (cORQ_EventHandler* handler = Handler())
        disconnect(handler, &cORQ_EventHandler::receivedEventMagicNumbersData, this,
                   &cORQ_WgMeaBase::OnReceivedEventMagicNumbersDataInit);
    ApplyMagicNumbers(pData);
}

void cORQ_WgMeaBase::CacheMagicNumberEventData(cORQ_EventMagicNumbers* pData)
{
    if (!pData)
        return;
    auto copy = std::make_unique<cORQ_EventMagicNumbers>();
    copy->dSigma0 = pData->dSigma0;
    copy->pMedianRms = CopyList(pData->pMedianRms);
    copy->pScaleNames = CopyList(pData->pScaleNames);
    copy->pScaleDeviations = CopyList(pData->pScaleDeviations);
    copy->pScaleVerdicts = CopyList(pData->pScaleVerdicts);
    copy->iAdaptersFound = pData->iAdaptersFound;
    copy->iAdapterCount = pData->iAdapterCount;
    copy->iCodedTargets = pData->iCodedTargets;
    copy->iUncodedTargets = pData->iUncodedTargets;
    copy->iOverallResult = pData->iOverallResult;
    copy->pCheckResults = CopyList(pData->pCheckResults);
    pMagicNumbers = std::move(copy);
}

cORQ_EventMagicNumbers* cORQ_WgMeaBase::GetMagicNumberData() { return pMagicNumbers.get(); }

void cORQ_WgMeaBase::OnDoubleClickedOverallProgress()
{
    cORQ_DlgQualityCheckResults dialog(pMagicNumbers.get(), this);
    dialog.exec();
}

void cORQ_WgMeaBase::OnReceivedEventProgressData(cORQ_EventProgress* pData)
{
    if (pData)
        bScalesOk = pData->iScaleCount <= 0 || pData->iScalesFound > 0;
}

void cORQ_WgMeaBase::OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData)
{
    if (!pData)
        return;
    switch (pData->iState) {
    case 1:
        if (pRingOverall) {
            pRingOverall->setBarColor(DefaultBarColor());
            pRingOverall->update();
        }
        bFinalAdjustmentDone = false;
        break;
    case 3:
        bFinalAdjustmentDone = true;
        break;
    case 4:
        OnMeasurementFinished();
        break;
    case 7:
        OnIllegalImagesIgnored();
        break;
    default:
        break;
    }
}

void cORQ_WgMeaBase::OnMeasurementFinished()
{
    if (!(iMeasureFlags & orq_MeasureFlag_Silent) && !bScalesOk)
        Warn(tr("ORQ Crest - Scales check"), tr("The adjustment failed!\nThe scales have permanent errors."));
    for (cORQ_WgRingProgress* ring : {pRingOrientation, pRingAdjustment})
        if (ring)
            ring->SetUndefined(false);
}

bool cORQ_WgMeaBase::ShowsImageCheck() const
{
    return !(iMeasureFlags & orq_MeasureFlag_Silent);
}

void cORQ_WgMeaBase::OnIllegalImagesIgnored()
{
    // Which images, at which resolution against the camera's, as the kernel
    // refused them (taken when silent too: a later warning names only its own).
    const QStringList misfits = pModel ? pModel->TakeResolutionMisfits() : QStringList();
    if (iMeasureFlags & orq_MeasureFlag_Silent)
        return;
    QString text = tr("Image check failed!\nThe image resolution doesn't fit to the camera.");
    if (!misfits.isEmpty())
        text += "\n\n" + OrqRefusalLines(misfits);
    Warn(tr("ORQ Crest - Image check"), text);
}

void cORQ_WgMeaBase::HandleCompactPageState(cORQ_EventMeasurementState* pData)
{
    if (!pData)
        return;
    cORQ_EventHandler* handler = Handler();
    switch (pData->iState) {
    case 2:
        if (pRingAdjustment)
            pRingAdjustment->setRange(0, 0);
        break;
    case 3:
        if (pRingAdjustment) {
            pRingAdjustment->setRange(0, 100);
            pRingAdjustment->setValue(100);
        }
        if (handler)
            // Once, however often the final adjustment finishes.
            connect(handler, &cORQ_EventHandler::receivedEventMagicNumbersData, this,
                    &cORQ_WgMeaBase::OnReceivedEventMagicNumbersData, Qt::UniqueConnection);
        break;
    case 5:
        if (pRingOrientation)
            pRingOrientation->SetUndefined(true);
        break;
    case 6:
        if (pRingOrientation)
            pRingOrientation->SetUndefined(false);
        break;
    default:
        break;
    }
    cORQ_WgMeaBase::OnReceivedEventMeasurementStateData(pData);
    if ((pData->iState == 1 || pData->iState == 2) && handler)
        disconnect(handler, &cORQ_EventHandler::receivedEventMagicNumbersData, this,
                   &cORQ_WgMeaBase::OnReceivedEventMagicNumbersData);
}

void cORQ_WgMeaBase::ShowImageCount(int count)
{
    if (pRingMeasurement)
        pRingMeasurement->SetValueText(QString("%1").arg(count == ORQ_UNDEFINED_INT ? 0 : count));
}
