#pragma once

#include "cORQ_DlgBase.h"

#include <QString>

class qView_ListImExport;

// Finishes an import or export through one of the kernel's factories in a
// format of its own: lists the entries the factory offers for the file (or
// for the item) as checkable rows and runs the factory for the checked ones.
// Format indexes 0 and 1 are the factory's import formats, the others export.
class cORQ_DlgListImExport : public cORQ_DlgBase {
    Q_OBJECT
public:
    // itemPath: the item an import writes into or an export reads from
    // (empty for the catalogue). sourceMode: 1 when an editing dialog
    // imports into its own item, 0 from the catalogue pages.
    cORQ_DlgListImExport(QWidget* parent, const QString& factoryInterface, const QString& itemPath,
                         const QString& filePath, int formatIndex, int sourceMode,
                         Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgListImExport() override;

    qView_ListImExport* GetListView() const { return m_list; }
    bool IsImport() const { return m_import; }

public slots:
    void OnImExportData();

private:
    qView_ListImExport* m_list = nullptr;
    QString m_filePath;
    bool m_import = true;
    int m_sourceMode = 0;
};
