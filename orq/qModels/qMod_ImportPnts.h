#pragma once

#include "qMod_TableBase.h"
#include "qView_TableBase.h"

#include <QItemSelectionModel>

// Points read from a file, shown for choosing, then copied into an item
// (a reference or one of an adapter's point pages). The kernel reads the
// file: a command row of the given interface (Reference_CreateDI or
// Adapter_CmdDI) turns it into a scratch item whose points this model shows.
class qMod_ImportPntsBase : public qMod_TableBase {
    Q_OBJECT
public:
    explicit qMod_ImportPntsBase(QObject* parent = nullptr);
    using qMod_TableBase::Init;
    // Reads the file (format index, unit 1-8 of the file's values) for the
    // item; target says which page of the item receives the points (0 or 1
    // the reference points, 3 adapter points, 4 target points, 5 target
    // poses); selectionMode is kept for the view. 0 when the points were
    // read.
    virtual int Init(zeph::cZEPH_Conduit* session, const QString& interfaceName, const QString& itemPath,
                     const QString& file, int format, int unit, int target, int selectionMode);
    // Shows the points of an existing item (the kernel's scratch item).
    int ShowPointsOf(const QString& sourcePath);
    // Reads the file again with another unit (1-8).
    int SetUnit(int unit);

    // Copies all or the given rows into the item and commits there. The
    // kernel's result (1 without points or item).
    int ImportAll();
    int ImportRows(const QList<int>& rows);

    QString GetTargetPath() const { return m_targetPath; }
    QString GetTargetPage() const;
    int GetSelectionMode() const { return m_selectionMode; }
    int GetUnit() const { return m_unit; }

protected:
    // The page of the command interface and its columns.
    virtual int RunReadCommand();
    // RunReadCommand, and a file it did not read named in the log.
    int ReadFile();

    zeph::cZEPH_Conduit* m_importSession = nullptr;
    QString m_interfaceName;
    QString m_targetPath;
    QString m_file;
    // Why the kernel did not read the file, as it said it.
    QString m_readFailure;
    int m_format = 0;
    int m_unit = 1;
    int m_target = 0;
    int m_selectionMode = QAbstractItemView::ContiguousSelection;
};

class qMod_ImportPntsReference : public qMod_ImportPntsBase {
    Q_OBJECT
public:
    explicit qMod_ImportPntsReference(QObject* parent = nullptr) : qMod_ImportPntsBase(parent) {}
};

// The adapter's points are read by the adapter command interface. The
// adapter panel names the adapter by its handle as the interface: the file
// is then read through "kernel:Adapter_CmdDI" and its points go into that
// adapter (the item path, the file's name, is not used). Named as the
// command interface, the item path is the adapter.
class qMod_ImportPntsAdapter : public qMod_ImportPntsBase {
    Q_OBJECT
public:
    explicit qMod_ImportPntsAdapter(QObject* parent = nullptr) : qMod_ImportPntsBase(parent) {}
    using qMod_ImportPntsBase::Init;
    int Init(zeph::cZEPH_Conduit* session, const QString& interfaceName, const QString& itemPath,
             const QString& file, int format, int unit, int target, int selectionMode) override;
protected:
    int RunReadCommand() override;
};

// The points of an import file for choosing.
class qView_ReferenceImportPnts : public qView_TableBase {
    Q_OBJECT
public:
    explicit qView_ReferenceImportPnts(QWidget* parent = nullptr);
    void SetModel(qMod_TableBase* model) override;
    // The result of the last import (0 success).
    int GetLastResult() const { return m_lastResult; }
signals:
    void PointSelectionDone();
public slots:
    void OnImportAll();
    void OnImportSelection();
    void OnInverseSelection();
    void OnUnitSelctionChanged(int iIndex);

private:
    qMod_ImportPntsBase* ImportModel() const;
    int m_lastResult = 0;
};

// Selection of measured or reference 3D points by row, as the tables and
// the 3D views share it.
class qSele_Points3d : public QItemSelectionModel {
    Q_OBJECT
public:
    explicit qSele_Points3d(QAbstractItemModel* model = nullptr, QObject* parent = nullptr);
    // Selects exactly these rows (rows outside the model are ignored).
    void SelectRows(const QList<int>& rows);
    // Selected rows, ascending, each once.
    QList<int> GetSelectedRows() const;
    // Toggles every row.
    void InvertSelection();
};
