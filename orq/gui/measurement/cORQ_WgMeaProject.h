#pragma once

#include "cORQ_MeaMainParts.h"

#include <QList>
#include <QPair>
#include <QString>

class QComboBox;
class QTextBrowser;
class cORQ_StatusEdit;

// The "Project" page of the measurement dialog: the new project's name and
// its template from the catalogue. Both go straight to the settings keys
// "LastProjectName" and "LastProjectTemplate", which the dialog reads back
// on ProjectValueChanged(); the same keys bring them back next time.
class cORQ_WgMeaProject : public cORQ_MeaProjectPanelBase {
    Q_OBJECT
public:
    explicit cORQ_WgMeaProject(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_WgMeaProject() override;

    void SetProjectName(const QString& name, int lock) override;
    void SetProjectTemplate(const QString& templateId, bool lock) override;
    void DisableInput() override;
    void RefreshTemplates() override;
    void LoadTemplates();

    cORQ_StatusEdit* NameEdit() const { return m_nameEdit; }
    QComboBox* TemplateCombo() const { return m_combo; }
    QTextBrowser* DetailsBrowser() const { return m_details; }

signals:
    void CloseDialog();

public slots:
    void OnTemplateSelectionChanged(int index);
    void OnNameChanged(QString text);
    void OnThemeChanged();

private:
    QTextBrowser* m_details = nullptr;
    QComboBox* m_combo = nullptr;
    QList<QPair<QString, QString>> m_templates;
    cORQ_StatusEdit* m_nameEdit = nullptr;
};
