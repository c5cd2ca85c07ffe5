#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QTabWidget;
class cORQ_WgMetaAdapter;
class qMod_TableAdapterMultiPnts;
class qView_TableAdapterMultiPnts;

// The multi-point adapter dialog's content: the details and one table per
// point page (adapter points, target points, target 6DoF), with the import
// of points from files into the current table.
class cORQ_WgAdapterMultiPnts : public QWidget {
    Q_OBJECT
public:
    cORQ_WgAdapterMultiPnts(QWidget* parent, Qt::WindowFlags flags, const QString& objectHandle,
                            qMod_TableAdapterMultiPnts* model);

    QTabWidget* GetTabs() const { return tabs; }
    cORQ_WgMetaAdapter* GetMeta() const { return meta; }

    // The import formats offered on the current tab: each filter text with
    // its format index, the point-file entry last; the target code goes to
    // targetCode.
    QList<QPair<QString, int>> ImportFilters(int* targetCode) const;
    // Runs the point selection for a chosen file and filter; false when the
    // filter is none of the offered ones.
    bool ImportFile(const QString& file, const QString& selectedFilter);

signals:
    void SignalTabChanged(int index);

public slots:
    void OnImportPnts();
    void OnTabChanged(int index);
    void SetObjectHandle(QString sObjHandle) { objectHandle = sObjHandle; }
    QString GetObjectHandle() { return objectHandle; }
    void OnActivate();
    bool GetAllMinValuesSet();

private:
    QTabWidget* tabs = nullptr;
    QString objectHandle;
    qMod_TableAdapterMultiPnts* model = nullptr;
    qView_TableAdapterMultiPnts* viewAdapterPnts = nullptr;
    qView_TableAdapterMultiPnts* viewTargetPnts = nullptr;
    qView_TableAdapterMultiPnts* viewTargetEors = nullptr;
    cORQ_WgMetaAdapter* meta = nullptr;
};
