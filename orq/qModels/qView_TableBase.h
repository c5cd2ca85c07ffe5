#pragma once

#include <QStyledItemDelegate>
#include <QTableView>

class qMod_TableBase;
class qORQ_BaseDI;

// Table view of a kernel table model (points, distances, adapter switches):
// shows the model's page, passes commit and roll back on, and sorts through
// the kernel when a header is double-clicked.
class qView_TableBase : public QTableView {
    Q_OBJECT
public:
    explicit qView_TableBase(QWidget* parent = nullptr);

    // The model (not owned; null removes it).
    virtual void SetModel(qMod_TableBase* model);
    qMod_TableBase* GetModel() const { return m_model; }
    void SetShowNewRow(bool show);
    virtual void SelectPage(const QString& page);
    bool Commit();
    bool Rollback();

public slots:
    // Toggles the header's sort indicator and lets the model sort.
    void sortByColumn(int column);

protected:
    qMod_TableBase* m_model = nullptr;
    bool m_showNewRow = false;
};

class qView_TableAdapterMultiPnts : public qView_TableBase {
    Q_OBJECT
public:
    explicit qView_TableAdapterMultiPnts(QWidget* parent = nullptr) : qView_TableBase(parent) {}
};

class qView_TableAdapterTwoPnts : public qView_TableBase {
    Q_OBJECT
public:
    explicit qView_TableAdapterTwoPnts(QWidget* parent = nullptr) : qView_TableBase(parent) {}
};

// The adapters of a group with their switches (column 3).
class qView_TableAdapterGroup : public qView_TableBase {
    Q_OBJECT
public:
    explicit qView_TableAdapterGroup(QWidget* parent = nullptr);
    void SelectPage(const QString& page) override;
signals:
    void SwitchButtonChanged();
public slots:
    // A click on a switch cell turns the adapter on or off.
    void OnClickedTable(const QModelIndex& index);
};

// Reference points.
class qView_Reference : public qView_TableBase {
    Q_OBJECT
public:
    qView_Reference(bool pointsView, QWidget* parent = nullptr);
    bool IsPointsView() const { return m_pointsView; }
    // Imports or exports the bound reference through kernel:Reference_FI;
    // 0 on success.
    int ImportExportFile(bool import, const QString& file, int format);

private:
    bool m_pointsView;
};

// Draws the adapter switch of a group row and flips it on click.
class qDele_AdapterGroup : public QStyledItemDelegate {
    Q_OBJECT
public:
    qDele_AdapterGroup(qORQ_BaseDI* di, QObject* parent = nullptr);
    qORQ_BaseDI* GetDataInterface() const { return m_di; }
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
signals:
    void SwitchButtonChanged();

private:
    qORQ_BaseDI* m_di;
};

// Editor of the target-distance table: the point columns offer the known
// point numbers in an editable combo box; announces each finished edit.
class qDele_AdapterTwoPntsComboBox : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit qDele_AdapterTwoPntsComboBox(QObject* parent = nullptr);
    void SetChoices(const QStringList& choices) { m_choices = choices; }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
signals:
    void updateData() const;

private:
    QStringList m_choices;
};
