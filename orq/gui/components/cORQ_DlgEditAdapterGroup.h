#pragma once

#include "cORQ_DlgBase.h"
#include "qMod_TableModels.h"

#include <QString>

class QTabWidget;
class cORQ_WgMetaAdapterGroup;
class qDele_AdapterGroup;
class qView_TableAdapterGroup;

// Creates or edits an adapter group: its name and description and which
// adapters of the catalogue belong to it. OK commits, Cancel rolls back.
class cORQ_DlgEditAdapterGroup : public cORQ_DlgBase {
    Q_OBJECT
public:
    cORQ_DlgEditAdapterGroup(bool newItem, const QString& itemPath, QWidget* parent = nullptr,
                             Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgEditAdapterGroup() override;

    qMod_TableAdapterGroup* GetModel() { return &m_model; }
    cORQ_WgMetaAdapterGroup* GetMetaPanel() const { return m_meta; }
    qView_TableAdapterGroup* GetAdaptersView() const { return m_view; }
    QTabWidget* GetTabs() const { return m_tabs; }

public slots:
    void accept() override;
    void reject() override;
    void OnTabChanged(int index);
    void OnUpdateGrid();

private:
    cORQ_WgMetaAdapterGroup* m_meta = nullptr;
    qView_TableAdapterGroup* m_view = nullptr;
    qMod_TableAdapterGroup m_model;
    qDele_AdapterGroup* m_delegate = nullptr;
    QTabWidget* m_tabs = nullptr;
};
