#pragma once

#include "qMod_CommonMeaMain.h"
#include "qMod_TableBase.h"
#include "qView_ListBase.h"
#include "qView_TableBase.h"
#include "qMod_ListBase.h"

#include <QList>
#include <QStringList>
#include <QVector>

class cORQ_EventMeasured3dPnts;

// The measured 3D points of a measurement, filled from each measured-points
// event: 0 number, 1-3 X Y Z, 4-6 Sx Sy Sz, 7 target size, 8 rays, 9 active.
class qMod_TableMeasured3dPoints : public qMod_TableBase {
    Q_OBJECT
public:
    explicit qMod_TableMeasured3dPoints(QObject* parent = nullptr);

    void SetMeaModel(qMod_CommonMeaMain* model) { m_meaModel = model; }
    qMod_CommonMeaMain* GetMeaModel() const { return m_meaModel; }
    int GetPointNumber(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    void sigPointClicked(int number);

public slots:
    void OnMeasured3dPnts(cORQ_EventMeasured3dPnts* event);
    void OnClickRow(const QModelIndex& index);

private:
    struct sPoint {
        int iNumber;
        float fXYZ[3];
        float fSigma[3];
        float fSize;
        int iRays;
        qint64 iState;
        int iPageRow; // row in the kernel's page (the table may be sorted)
    };
    qMod_CommonMeaMain* m_meaModel = nullptr;
    QVector<sPoint> m_points;
};

// The fixed reference points of a measurement (Project_FixReferencePnts):
// 0 number, 1 and 2 empty, 3-5 X Y Z, 6-8 weights, 9 assigned number.
class qMod_TableFixedReferencePoints3d : public qMod_TableBase {
    Q_OBJECT
public:
    explicit qMod_TableFixedReferencePoints3d(QObject* parent = nullptr);

    void SetMeaModel(qMod_CommonMeaMain* model);
    // Import of a point file (format 0 OBC, 1 OCN, 2 QLF). 0 when the
    // kernel ran the import; 1 when the row could not be written or the
    // import failed.
    int ImportFile(const QString& file, int format);
    // 0 when the kernel ran the assignment; 1 otherwise.
    int AssignByPointNumbers();
    int AssignByGeometry();
    int ApplyAlignment();
    int GetAssignedPointCount() const;
    int GetReferenceMode();
    void SetAssignedNumber(int number);
    int GetCurrentRow() const { return m_currentRow; }
    const QList<sORQ_FixedRefPnt>& GetPoints() const { return m_points; }
    void ReloadPoints();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public slots:
    void OnClickRow(const QModelIndex& index);

private:
    // Writes one cell of a row (command row, value, commit); the kernel's
    // result of the commit, 1 when it cannot be written.
    int WriteCell(int row, int column, const sORQ_DataValue& value);
    int RunCommand(int command);

    qMod_CommonMeaMain* m_meaModel = nullptr;
    QList<sORQ_FixedRefPnt> m_points;
    int m_currentRow = -1; // no row picked yet: an assignment has nowhere to go
};

// The scale bars of the bundle information: name, nominal, measured,
// difference (with the length unit) and state.
class qMod_TableMeaBundleInfoScales : public qMod_TableBase {
    Q_OBJECT
public:
    explicit qMod_TableMeaBundleInfoScales(QObject* parent = nullptr);

    void SetMeasureModel(qMod_CommonMeaMain* model);
    void SetFilterText(const QString& text);
    void SortData(int column, int direction);
    void CacheData();
    QList<int> GetSortableColumns() const { return m_sortable; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    // Median of the defined differences (undefined when none) and the
    // largest absolute difference.
    void ScaleData_NewStatisticData(double median, double largest);

private:
    struct sScale {
        QString sName;
        double dNominal, dMeasured, dDifference;
        int iState;
    };
    qMod_CommonMeaMain* m_meaModel = nullptr;
    QVector<sScale> m_scales;
    QString m_filter;
    int m_sortColumn = 0;
    int m_sortDirection = 0;
    QList<int> m_sortable;
};

// The targets of one image: type, number, X, Y [px], Sx, Sy.
class qMod_TableMeaImage2D : public qMod_TableBase {
    Q_OBJECT
public:
    explicit qMod_TableMeaImage2D(QObject* parent = nullptr);
    ~qMod_TableMeaImage2D() override;

    // Takes the list and its records (the previous ones are deleted).
    void SetData(tvecImageTargetData* list);
    static double SigmaFactor(int lengthUnit);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    // The kernel column and order (1 ascending, 2 descending) to read with.
    void SortDataChanged(int kernelColumn, int order);

private:
    void Clear();
    tvecImageTargetData* m_list = nullptr;
};

// The orientation of one image in one row: X, Y, Z, Omega, Phi, Kappa, sigma 0.
class qMod_TableMeaImageCamera : public qMod_TableBase {
    Q_OBJECT
public:
    explicit qMod_TableMeaImageCamera(QObject* parent = nullptr);

    void SetValues(const QVector<double>& values);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QVector<double> m_values;
};

// Image files to add: one column, the path.
class qMod_ListAddImages : public qMod_ListBase {
    Q_OBJECT
public:
    explicit qMod_ListAddImages(QObject* parent = nullptr);

    // Bound to no kernel page.
    int Init(zeph::cZEPH_Conduit* session, const QString& interfaceName) override;
    void SetImages(const QStringList& images);
    QStringList GetImages() const { return m_images; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public slots:
    void OnMediaConnected(const QString& drive);
    void OnMediaRemoved(const QString& drive);

private:
    QStringList m_images;
};

class qView_ListAddImages : public qView_ListBase {
    Q_OBJECT
public:
    explicit qView_ListAddImages(int depth = 0, QWidget* parent = nullptr);
    void Init(zeph::cZEPH_Conduit* session) override;
    void SetImages(const QStringList& images);
    qMod_ListAddImages* GetAddImagesModel() const;

public slots:
    void OnMediaConnected(const QString& drive);
    void OnMediaRemoved(const QString& drive);

protected:
    qMod_ListBase* CreateModel() override;
    QString InterfaceName() const override { return QString(); }
};

// Views of the measurement tables: constructed without parent, given their
// model, no new row.
class qView_TableMeasured3dPoints : public qView_TableBase {
    Q_OBJECT
public:
    explicit qView_TableMeasured3dPoints(QWidget* parent = nullptr) : qView_TableBase(parent) {}
    void SetModel(qMod_TableBase* model) override;
};

class qView_TableFixedReferencePoints3d : public qView_TableBase {
    Q_OBJECT
public:
    explicit qView_TableFixedReferencePoints3d(QWidget* parent = nullptr) : qView_TableBase(parent) {}
    void SetModel(qMod_TableBase* model) override;
};

class qView_TableMeaBundleInfoScales : public qView_TableBase {
    Q_OBJECT
public:
    explicit qView_TableMeaBundleInfoScales(QWidget* parent = nullptr) : qView_TableBase(parent) {}
    void SetMeasureInterface(qMod_CommonMeaMain* model);

public slots:
    void OnFilterText(const QString& text);
};
