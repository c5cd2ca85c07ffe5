#pragma once

#include "cORQ_DlgBase.h"
#include "qMod_TableModels.h"

#include <QString>

class QTabWidget;
class QWidget;
class cORQ_3DReferenceWg;
class cORQ_WgMetaReference;
class qView_Reference;

// Creates or edits a reference: a named set of 3D points with known
// coordinates, shown as details, as an editable table and in a 3D view.
// Points are imported from files through the point selection and exported
// through the reference factory. OK commits the item, Cancel rolls it back.
class cORQ_DlgEditReferences : public cORQ_DlgBase {
    Q_OBJECT
public:
    // pointsView goes to the points table unchanged.
    cORQ_DlgEditReferences(bool newItem, const QString& itemPath, bool pointsView, QWidget* parent = nullptr,
                           Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgEditReferences() override;

    qMod_Reference* GetModel() { return &m_model; }
    cORQ_3DReferenceWg* View3D() const { return m_view3d; }
    qView_Reference* GetPointsView() const { return m_points; }
    cORQ_WgMetaReference* GetMetaPanel() const { return m_meta; }
    QTabWidget* GetTabs() const { return m_tabs; }

public slots:
    void accept() override;
    void reject() override;
    void OnExport();
    void OnImport();
    void OnTabChanged(int index);

private:
    void ImportExport(bool import);

    qMod_Reference m_model;
    qView_Reference* m_points = nullptr;
    cORQ_3DReferenceWg* m_view3d = nullptr;
    cORQ_WgMetaReference* m_meta = nullptr;
    QTabWidget* m_tabs = nullptr;
};
