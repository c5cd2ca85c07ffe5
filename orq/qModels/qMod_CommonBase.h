#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace zeph {
class cZEPH_Conduit;
}
class qORQ_BaseDI;
class cORQ_ModKernelLink;

// Base of the models that edit one kernel item (a camera, a scale ...)
// through its data interface: pages, value texts, commit and roll back,
// the working unit's text and the factory calls of imports and exports.
class qMod_CommonBase : public QObject {
    Q_OBJECT
public:
    explicit qMod_CommonBase(QObject* parent = nullptr);
    ~qMod_CommonBase() override;

    // Remembers value, fills the unit text ids and, with a session, opens
    // the named interface (an interface name or an item path), installs the
    // kernel callbacks and reads in the working units. 0 when the interface
    // opened, otherwise the code of the failure (1 without session).
    virtual int Init(zeph::cZEPH_Conduit* session, const QString& name, int value);
    // Removes the callbacks and closes the interface.
    virtual void Release();

    // Post (128) or discard (256) the open edit; true without interface or
    // without an open edit.
    bool Commit();
    bool Rollback();

    // Posts pending edits, selects the page, marks cached pages stale and
    // opens the edit again. The kernel's result of the selection.
    virtual int SelectPage(const QString& page);

    // The cell as text by its column's type; empty for undefined values.
    virtual QString GetValueText(int row, int column);
    // The text converted by the column's type and written into the row
    // being edited (an edit is opened when none is). The kernel's result;
    // 1 without interface.
    int SetValueText(int row, int column, const QString& text);

    // The translated short name of the working length unit.
    QString GetUnitText() const;
    const QStringList& GetUnitIds() const { return m_unitIds; }
    int GetInitValue() const { return m_initValue; }

    // The choice list of a factory data slot (file-format text ids) when the
    // factory interface offers exactly one factory; empty otherwise. 0 when
    // the list was read.
    int GetFactoryDataChoices(const QString& factoryInterface, int slot, bool import, QStringList* out);
    // Exports itemPath to file with the format; 0 on success, 1 when the
    // factory cannot be opened, else the kernel's refusal.
    int ExportWithFactory(const QString& factoryInterface, const QString& file, const QString& itemPath,
                          int format);

    // The cameras of a template (components of kind 2 in use) and their
    // check types (column 30 of Camera_Default).
    void ReadTemplateCameras(const QString& templatePath);
    QStringList GetCameraPaths() const { return m_cameraPaths; }
    QList<int> GetCameraTypes() const { return m_cameraTypes; }
    bool HasK5Camera() const { return m_hasK5; }
    bool HasFtpCamera() const { return m_hasFtp; }

    qORQ_BaseDI* GetDataInterface() const { return m_di.get(); }
    zeph::cZEPH_Conduit* GetSession() const { return m_session; }
    // The object path the model is bound to; empty when unbound.
    QString GetItemPath() const;

signals:
    // The bound object changed (a commit of another interface, a unit or
    // point change): cached texts must be read again.
    void sigDataChanged();

protected:
    virtual void OnKernelEvent(int eventId, const QString& path);
    virtual void OnGlobalUnitChanged();
    void ApplyWorkingUnits();

    std::unique_ptr<qORQ_BaseDI> m_di;
    zeph::cZEPH_Conduit* m_session = nullptr;
    cORQ_ModKernelLink* m_link = nullptr;
    QStringList m_unitIds;
    int m_initValue = 0;
    QString m_path;
    QStringList m_cameraPaths;
    QList<int> m_cameraTypes;
    bool m_hasK5 = false;
    bool m_hasFtp = false;
};
