#pragma once

#include "cORQ_DlgBase.h"

#include <QSet>
#include <QString>

class qView_TreeComponents;

// Finishes a component exchange: shows the components of an exchange file
// (import) or of the catalogue (export) as a checkable tree and imports or
// exports the checked ones, offering to overwrite existing components.
class cORQ_DlgComponentImExport : public cORQ_DlgBase {
    Q_OBJECT
public:
    cORQ_DlgComponentImExport(QWidget* parent, bool import, const QString& filePath, bool oldTemplateFormat,
                              Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgComponentImExport() override;

    qView_TreeComponents* GetTreeView() const { return m_tree; }
    bool IsImport() const { return m_import; }

public slots:
    void OnImExportData();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qView_TreeComponents* m_tree = nullptr;
    QString m_filePath;
    bool m_import = true;
    bool m_oldTemplateFormat = false;
    QSet<int> m_heldKeys;
};
