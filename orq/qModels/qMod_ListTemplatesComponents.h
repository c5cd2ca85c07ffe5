#pragma once

#include "qMod_ListBase.h"
#include "sORQ_DataValue.h"

// The components of one template (or project) and its default and settings
// pages. As a list it shows the components in use (amount above 0): the
// header text, the handle under Qt::UserRole.
class qMod_ListTemplatesComponents : public qMod_ListBase {
    Q_OBJECT
public:
    explicit qMod_ListTemplatesComponents(QObject* parent = nullptr);
    // Commits a row still open for editing.
    ~qMod_ListTemplatesComponents() override;

    void SetProjectMode(bool projectMode) { m_projectMode = projectMode; }
    bool IsProjectMode() const { return m_projectMode; }
    QString ComponentsPage() const;
    QString DefaultPage() const;
    QString SettingsPage() const;

    // Binds to the template, shows its components, opens the edit and lists
    // every catalogue item (command 2048). 0 in every case.
    int InitForTemplate(zeph::cZEPH_Conduit* session, const QString& templateId);
    // The same with the project mode given.
    int Init(zeph::cZEPH_Conduit* session, const QString& itemPath, bool projectMode);
    using qMod_ListBase::Init;

    // 0 when the template uses a camera and a reference, else 1.
    int CheckTemplate();
    // Scales in use; -1 when unbound or the read lock fails.
    int GetScaleCount();

    // Shows the components page again (the list's page).
    void SelectComponentsPage();
    // Post pending edits, show the page and open its edit.
    void SelectDefaultPage();
    void SelectSettingsPage();
    void BeginSettingsEdit();
    void CommitSettings();

    // Components of the list's rows (read on the components page, whatever
    // page the model edits).
    QString GetComponentText(int row, int column);
    QString GetHandle(int row);
    QString GetHeader(int row);
    int GetKind(int row);
    int GetAmount(int row);
    // Writes the amount of a component row; 1 when unbound.
    int SetAmount(int row, int amount);
    // Amount 0 for every given row (they leave the template).
    int RemoveRows(const QList<int>& rows);

    // --- settings of row 0 of the settings page ----------------------------------------
    bool GetSettingBool(int column);
    double GetSettingDouble(int column);
    QString GetSettingDoubleText(int column, int decimals);
    QString GetSettingIntText(int column);
    QString GetSettingMilliText(int column, int decimals);
    QStringList GetSettingChoices(int column);
    QStringList GetBitCodeChoices();
    int SetSettingBool(int column, bool value);
    int SetSettingDouble(int column, double value);
    int SetSettingDoubleText(int column, const QString& text);
    int SetSettingIntText(int column, const QString& text);

protected:
    QString BaseFilter() const override;
    int DisplayColumn() const override { return 1; }
    int HandleColumn() const override { return 0; }
    void PrepareListPage() const override;

private:
    // Row 0 of the settings page, read or written with the list's page kept.
    sORQ_DataValue ReadSetting(int column);
    int WriteSetting(int column, const sORQ_DataValue& value);
    // Shows a page and opens its edit, posting first.
    void ShowForEdit(const QString& page);
    // Components of a kind in use; -1 when unbound or the read lock fails.
    int CountInUse(int kind);
    int ComponentInt(int row, int column);

    bool m_projectMode = false;
};
