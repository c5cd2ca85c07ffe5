// The measurement model's results: bundle, quality figures, scale bars and
// the reference components of the project.
#include "qMod_CommonMeaMain.h"

#include "ORQ_Log.h"
#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "cORQ_AutoResetEvent.h"
#include "cORQ_Event.h"
#include "cORQ_Instance.h"
#include "cORQ_ZephInterface.h"
#include "qMod_Support.h"
#include "qORQ_BaseDI.h"
#include "tORQ_ImageBuffer.h"

#include "ZEPH_Codes.h"
#include "ZEPH_Kernel.h"

#include <QDateTime>
#include <QMetaObject>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
ORQ_LOGGER("velmar.ORQ.Mod.qMod_CommonMeaMain")
using qmodsupport::kUndefInt;
using qmodsupport::Page;
using qmodsupport::Cell;
using qmodsupport::CellInt;
using qmodsupport::CellDouble;

// Reference components of the project whose mode (column 5 of
// Reference_Default) is read; the modes in component order.
QList<int> ReferenceModes(zeph::cZEPH_Conduit* session, qORQ_BaseDI* measure)
{
    QList<int> modes;
    QStringList paths;
    if (!measure || measure->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_COMPONENTS)) != zeph::ZEPH_OK ||
        measure->SetFilter(QStringLiteral("2=1 ids_and 3>0"), zeph::ZEPH_FILTER_FREETEXT) != zeph::ZEPH_OK)
        return modes;
    const int rows = gORQ_RowCount(measure);
    for (int row = 0; row < rows; ++row)
        paths << Cell(measure, row, 0).ToString();
    measure->ClearFilter();
    for (const QString& path : paths) {
        auto ref = qORQ_BaseDI::Create(session, path);
        if (!ref || ref->SelectPage(Page(zeph::ZEPH_PAGE_REFERENCE_DEFAULT)) != zeph::ZEPH_OK)
            continue;
        modes << CellInt(ref.get(), 0, 5);
    }
    return modes;
}

// The row of the camera of image `imageRow` on the page Project_Cameras,
// which is left selected and filtered to it; -1 without one. `images`: the
// row count of Project_Images.
int CameraRowOfImage(qORQ_BaseDI* di, int imageRow, int images)
{
    const int camera = CellInt(di, imageRow, 2);
    if (di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_CAMERAS)) != zeph::ZEPH_OK ||
        di->SetFilter(QStringLiteral("%1=%2").arg(2).arg(camera), zeph::ZEPH_FILTER_FREETEXT) != zeph::ZEPH_OK)
        return -1;
    const int rows = gORQ_RowCount(di);
    if (rows == images)
        return imageRow;
    return rows == 1 ? 0 : -1;
}
} // namespace

void qMod_CommonMeaMain::GetFixedRefPnts(QList<sORQ_FixedRefPnt>* list)
{
    if (!list)
        return;
    list->clear();
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_FIXED_REFERENCE)) != zeph::ZEPH_OK)
        return;
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows; ++row) {
        sORQ_FixedRefPnt p;
        p.iNumber = CellInt(di.get(), row, 0);
        p.dX = CellDouble(di.get(), row, 3);
        p.dY = CellDouble(di.get(), row, 4);
        p.dZ = CellDouble(di.get(), row, 5);
        p.dWx = CellDouble(di.get(), row, 6);
        p.dWy = CellDouble(di.get(), row, 7);
        p.dWz = CellDouble(di.get(), row, 8);
        p.iAssigned = CellInt(di.get(), row, 9);
        list->append(p);
    }
}

int qMod_CommonMeaMain::GetMeasuredPointNumber(int row)
{
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || row < 0 || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) != zeph::ZEPH_OK)
        return kUndefInt;
    const sORQ_DataValue v = Cell(di.get(), row, 0);
    return v.iType == sORQ_DataValue::eInt ? v.iValue : kUndefInt;
}

QStringList qMod_CommonMeaMain::GetProjectCameraNames()
{
    QStringList names;
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_CAMERAS)) != zeph::ZEPH_OK)
        return names;
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows; ++row)
        names << Cell(di.get(), row, 3).ToString();
    return names;
}

QList<int> qMod_CommonMeaMain::GetProjectCameraTransferModes()
{
    QList<int> modes;
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_CAMERAS)) != zeph::ZEPH_OK)
        return modes;
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows; ++row)
        modes << CellInt(di.get(), row, 4);
    return modes;
}

QStringList qMod_CommonMeaMain::GetImageFileNames(int cameraIndex)
{
    QStringList names;
    if (!m_di)
        return names;
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
        return names;
    const int rows = gORQ_RowCount(di.get());
    // Column 2 holds the index of the image's camera.
    for (int row = 0; row < rows; ++row)
        if (cameraIndex < 0 || CellInt(di.get(), row, 2) == cameraIndex)
            names << Cell(di.get(), row, 3).ToString();
    return names;
}

bool qMod_CommonMeaMain::IsFixedRefPntsIncluded()
{
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked())
        return false;
    for (int mode : ReferenceModes(m_session, di.get()))
        if (mode == 1 || mode == 2)
            return true;
    return false;
}

int qMod_CommonMeaMain::ReadTargets(int imageRow, int page, void* out, int sortColumn, int sortOrder)
{
    if (!out || !GetMeasureInterface())
        return 1;
    cORQ_ZephInterfaceLocker access(*m_measure, L"qMod_CommonMeaMain::GetImageTargetData(int, tvecImageTargetData*, int, int)");
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || imageRow < 0 || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
        return 1;
    const QString name = Cell(di.get(), imageRow, 3).ToString();
    if (name.isEmpty())
        return 1;
    const wchar_t* pageName = page == 0 ? zeph::ZEPH_PAGE_PROJECT_TARGETS : zeph::ZEPH_PAGE_PROJECT_PROJECTED;
    if (di->SelectPage(Page(pageName)) != zeph::ZEPH_OK)
        return 1;
    // Names are matched as quoted strings; a quote in the name would end it.
    QString quoted = name;
    quoted.replace('"', QString());
    if (di->SetFilter(QStringLiteral("%1:\"%2\"").arg(2).arg(quoted), zeph::ZEPH_FILTER_EXACT) != zeph::ZEPH_OK)
        return 1;
    if (sortColumn != kUndefInt && sortOrder != kUndefInt)
        di->Sort(sortColumn, sortOrder == 2 ? 2 : 1);
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows; ++row) {
        if (page == 0) {
            auto* t = new sORQ_ImageTargetData();
            t->iFlags = CellInt(di.get(), row, 1);
            t->iNumber = CellInt(di.get(), row, 0);
            t->dX = CellDouble(di.get(), row, 3);
            t->dY = CellDouble(di.get(), row, 4);
            t->dSx = CellDouble(di.get(), row, 9);
            t->dSy = CellDouble(di.get(), row, 10);
            for (int k = 0; k < 4; ++k)
                t->dEllipse[k] = CellDouble(di.get(), row, 5 + k);
            static_cast<tvecImageTargetData*>(out)->append(t);
        } else {
            auto* t = new sORQ_ProjectedTargetData();
            t->iFlags = CellInt(di.get(), row, 1);
            t->iNumber = CellInt(di.get(), row, 0);
            t->dX = CellDouble(di.get(), row, 3);
            t->dY = CellDouble(di.get(), row, 4);
            static_cast<tvecProjectedTargetData*>(out)->append(t);
        }
    }
    return 1;
}

int qMod_CommonMeaMain::GetImageTargetData(int imageRow, tvecImageTargetData* list, int sortColumn, int sortOrder)
{
    ReadTargets(imageRow, 0, list, sortColumn, sortOrder);
    return 1;
}

int qMod_CommonMeaMain::GetProjectedTargetData(int imageRow, tvecProjectedTargetData* list, int sortColumn,
                                               int sortOrder)
{
    ReadTargets(imageRow, 1, list, sortColumn, sortOrder);
    return 1;
}

void qMod_CommonMeaMain::GetImageInfoData(int imageRow, sORQ_ImageInfoData* record)
{
    if (!record || !GetMeasureInterface())
        return;
    cORQ_ZephInterfaceLocker access(*m_measure, L"qMod_CommonMeaMain::GetImageInfoData(int, sORQ_ImageInfoData*)");
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
        return;
    const int rows = gORQ_RowCount(di.get());
    record->iImageCount = rows;
    if (imageRow < 0 || imageRow >= rows)
        return;
    record->iCoded = CellInt(di.get(), imageRow, 4);
    record->iUncoded = CellInt(di.get(), imageRow, 5);
    record->dSigma = CellDouble(di.get(), imageRow, 18);
    for (int k = 0; k < 6; ++k)
        record->dPose[k] = CellDouble(di.get(), imageRow, 6 + k);
    record->sName = Cell(di.get(), imageRow, 3).ToString();
}

void qMod_CommonMeaMain::GetCameraCalibInfoData(int imageRow, sORQ_CameraCalibInfo* record)
{
    auto di = OpenSecond();
    if (!record || !di)
        return;
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
        return;
    const int images = gORQ_RowCount(di.get());
    if (imageRow < 0 || imageRow >= images)
        return;
    const int row = CameraRowOfImage(di.get(), imageRow, images);
    if (row < 0)
        return;
    static const int kColumns[10] = {6, 7, 5, 8, 9, 10, 11, 12, 13, 14};
    for (int k = 0; k < 10; ++k)
        record->dValues[k] = CellDouble(di.get(), row, kColumns[k]);
}

double qMod_CommonMeaMain::GetImageSigmaLength(int imageRow)
{
    auto di = OpenSecond();
    if (!di)
        return DBL_MAX;
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
        return DBL_MAX;
    const int images = gORQ_RowCount(di.get());
    if (imageRow < 0 || imageRow >= images)
        return DBL_MAX;
    const double pixels = CellDouble(di.get(), imageRow, 18);
    const int row = CameraRowOfImage(di.get(), imageRow, images);
    if (pixels == DBL_MAX || row < 0)
        return DBL_MAX;
    // Sensor size (a length, in the working unit) over the resolution.
    const int resolution[2] = {CellInt(di.get(), row, 15), CellInt(di.get(), row, 16)};
    const double sensor[2] = {CellDouble(di.get(), row, 17), CellDouble(di.get(), row, 18)};
    for (int k = 0; k < 2; ++k)
        if (resolution[k] <= 0 || resolution[k] == kUndefInt || sensor[k] == DBL_MAX || !(sensor[k] > 0))
            return DBL_MAX;
    return pixels * std::sqrt(sensor[0] / resolution[0] * sensor[1] / resolution[1]);
}

int qMod_CommonMeaMain::GetImageData(int imageRow, tORQ_ImageBuffer** out)
{
    return GetImageDataBrightened(imageRow, out, false);
}

int qMod_CommonMeaMain::GetImageDataBrightened(int imageRow, tORQ_ImageBuffer** out, bool brighten)
{
    if (!out)
        return 1;
    auto project = OpenSecond();
    QString storePath;
    {
        cORQ_DILockScope lock(project.get(), false);
        if (!lock.IsLocked() || imageRow < 0 ||
            project->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
            return 1;
        storePath = Cell(project.get(), imageRow, 20).ToString();
    }
    if (!storePath.startsWith(QLatin1String("stor:")))
        return 1;
    const QString base = m_measurementId.left(m_measurementId.lastIndexOf('/'));
    QString relative = storePath.mid(5);
    if (relative.startsWith('/'))
        relative.remove(0, 1);
    if (relative.contains(QLatin1String("..")))
        return 1;
    auto image = qORQ_BaseDI::Create(m_session, base + '/' + relative);
    cORQ_DILockScope lock(image.get(), false);
    if (!lock.IsLocked() || image->SelectPage(Page(zeph::ZEPH_PAGE_IMAGE_DEFAULT)) != zeph::ZEPH_OK)
        return 1;
    const sORQ_DataValue block = Cell(image.get(), 0, 1);
    // No bytes at all: the kernel could not read the image's file.
    if (block.iType != sORQ_DataValue::eBlob || block.baBlob.isEmpty()) {
        LogUnreadPixels(image.get(), base + '/' + relative, imageRow);
        return 1;
    }
    const sORQ_DataValue table = brighten ? Cell(image.get(), 0, 2) : sORQ_DataValue();
    tORQ_ImageBuffer* copy = CopyImageBlock(block.baBlob.constData(), std::size_t(block.baBlob.size()),
                                            table.baBlob.constData(), std::size_t(table.baBlob.size()), brighten);
    if (!copy) {
        ORQ_LOG_WARN("GetImageDataBrightened(" << imageRow << "): the image block of " << block.baBlob.size()
                                               << " bytes was refused");
        return 1;
    }
    *out = copy;
    return 0;
}

// A view shows no pixels of the image: the log says which file is missing
// or changed, once per image.
void qMod_CommonMeaMain::LogUnreadPixels(qORQ_BaseDI* image, const QString& imagePath, int imageRow)
{
    {
        std::lock_guard<std::mutex> lock(m_unreadPixelsMutex);
        if (m_unreadPixelsLogged.contains(imagePath))
            return;
        m_unreadPixelsLogged << imagePath;
    }
    QString why = Cell(image, 0, zeph::ZEPH_COL_IMAGE_PIXELS_FAILURE).ToString();
    if (why.isEmpty())
        why = "the kernel gave no reason";
    ORQ_LOG_WARN("image " << imageRow + 1 << " (" << Cell(image, 0, 0).ToString().toStdString() << ") of "
                          << m_measurementId.toStdString() << " shows no pixels: " << why.toStdString());
}

tORQ_ImageBuffer* qMod_CommonMeaMain::CopyImageBlock(const void* data, std::size_t size, const void* table,
                                                     std::size_t tableSize, bool brighten)
{
    // The header decides how many bytes are read: it must fit the block.
    tORQ_ImageBuffer* copy = gORQ_CopyImageBuffer(data, size);
    // Only 8-bit grey images have a brightened form.
    if (!copy || !brighten || copy->iFormat != 1)
        return copy;
    if (!table || tableSize < 256 * 4) {
        std::free(copy);
        return nullptr;
    }
    const auto* lut = static_cast<const unsigned char*>(table);
    for (int y = 0; y < copy->iHeight; ++y) {
        unsigned char* row = copy->Pixels() + std::size_t(y) * std::size_t(copy->iBytesPerRow);
        for (int x = 0; x < copy->iWidth; ++x)
            row[x] = lut[std::size_t(row[x]) * 4 + 2];
    }
    return copy;
}

void qMod_CommonMeaMain::GetBundleProtocolString(QString* text)
{
    if (!text)
        return;
    text->clear();
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_BUNDLE)) != zeph::ZEPH_OK)
        return;
    *text = Cell(di.get(), 0, 0).ToString();
}

void qMod_CommonMeaMain::GetBundleSigma(QString* value, QString* unit)
{
    if (!value || !unit)
        return;
    value->clear();
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_MAGIC_NUMBERS)) != zeph::ZEPH_OK)
        return;
    *value = gORQ_FormatMilliValue(CellDouble(di.get(), 0, 0), unit, ORQ_MOD_DEFAULT_DECIMALS);
}
