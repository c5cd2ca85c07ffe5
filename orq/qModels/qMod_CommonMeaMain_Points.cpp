// The measurement model's points: fixed reference points and the points of
// an image.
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
#include <cstdlib>
#include <cstring>

namespace {
using qmodsupport::Page;
} // namespace

void qMod_CommonMeaMain::DoSelection(int option)
{
    if (!GetMeasureInterface() || !m_measureDI)
        return;
    cORQ_ZephInterfaceLocker access(*m_measure, L"qMod_CommonMeaMain::DoSelection(eSelectionsOptions)");
    qORQ_BaseDI* di = m_measureDI.get();
    cORQ_DILockScope lock(di, true);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) != zeph::ZEPH_OK ||
        di->BeginEdit() != zeph::ZEPH_OK)
        return;
    const int rows = gORQ_RowCount(di);
    for (int row = 0; row < rows; ++row) {
        if (di->MoveTo(unsigned(row)) != zeph::ZEPH_OK)
            continue;
        const int64_t state = di->GetInt64(2);
        bool selected = (state & 0x100) != 0;
        switch (option) {
        case eSelect_All: selected = true; break;
        case eSelect_None: selected = false; break;
        case eSelect_Invert: selected = !selected; break;
        case eSelect_Coded: selected = (state & 0x400) != 0; break;
        case eSelect_Uncoded: selected = (state & 0x400) == 0; break;
        case eSelect_AdapterSource: selected = (state & 0x10000) != 0; break;
        case eSelect_AdapterTarget: selected = (state & 0x80) != 0; break;
        default: break;
        }
        const int64_t next = selected ? (state | 0x100) : (state & ~int64_t(0x100));
        if (next != state)
            di->SetData(2, sORQ_DataValue::Int64(next));
    }
    if (di->Post() != zeph::ZEPH_OK)
        di->Rollback();
}

void qMod_CommonMeaMain::DeactivateSelected()
{
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), true);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) != zeph::ZEPH_OK ||
        di->BeginEdit() != zeph::ZEPH_OK)
        return;
    bool changed = false;
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows; ++row) {
        if (di->MoveTo(unsigned(row)) != zeph::ZEPH_OK)
            continue;
        const int64_t state = di->GetInt64(2);
        if (!(state & 0x100))
            continue;
        if (di->SetData(2, sORQ_DataValue::Int64(state & ~int64_t(0x101))) == zeph::ZEPH_OK)
            changed = true;
    }
    if (di->Post() != zeph::ZEPH_OK) {
        di->Rollback();
        return;
    }
    if (changed)
        emit OnBundleStateChanged(true);
}

void qMod_CommonMeaMain::SetPointStates(const QList<QPair<int, qint64>>& states, int flag)
{
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), true);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) != zeph::ZEPH_OK ||
        di->BeginEdit() != zeph::ZEPH_OK)
        return;
    bool written = false;
    const int rows = gORQ_RowCount(di.get());
    for (const auto& s : states) {
        if (s.first < 0 || s.first >= rows || di->MoveTo(unsigned(s.first)) != zeph::ZEPH_OK)
            continue;
        if (di->SetData(2, sORQ_DataValue::Int64(s.second)) == zeph::ZEPH_OK)
            written = true;
    }
    if (di->Post() != zeph::ZEPH_OK) {
        di->Rollback();
        return;
    }
    if (written && flag == 1)
        emit OnBundleStateChanged(true);
}
