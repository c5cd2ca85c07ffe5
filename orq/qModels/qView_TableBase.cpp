#include "qView_TableBase.h"

#include "ORQ_ModFormat.h"
#include "qMod_TableBase.h"
#include "qMod_TableModels.h"
#include "qORQ_BaseDI.h"
#include "qORQ_BaseFI.h"

#include "ZEPH_Codes.h"

#include <QComboBox>
#include <QHeaderView>
#include <QMouseEvent>

qView_TableBase::qView_TableBase(QWidget* parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    horizontalHeader()->setSortIndicatorShown(false);
    connect(horizontalHeader(), &QHeaderView::sectionDoubleClicked, this, &qView_TableBase::sortByColumn);
}

void qView_TableBase::SetModel(qMod_TableBase* model)
{
    m_model = model;
    setModel(model);
    if (m_model)
        m_model->SetShowNewRow(m_showNewRow);
}

void qView_TableBase::SetShowNewRow(bool show)
{
    m_showNewRow = show;
    if (m_model)
        m_model->SetShowNewRow(show);
}

void qView_TableBase::SelectPage(const QString& page)
{
    if (m_model)
        m_model->SelectPage(page);
}

bool qView_TableBase::Commit()
{
    return m_model ? m_model->Commit() : true;
}

bool qView_TableBase::Rollback()
{
    return m_model ? m_model->Rollback() : true;
}

void qView_TableBase::sortByColumn(int column)
{
    QHeaderView* header = horizontalHeader();
    Qt::SortOrder order = Qt::AscendingOrder;
    if (header->isSortIndicatorShown() && header->sortIndicatorSection() == column)
        order = header->sortIndicatorOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, order);
    if (m_model)
        m_model->sort(column, order);
}

// --- adapter group -------------------------------------------------------------------------

qView_TableAdapterGroup::qView_TableAdapterGroup(QWidget* parent) : qView_TableBase(parent)
{
    connect(this, &QAbstractItemView::clicked, this, &qView_TableAdapterGroup::OnClickedTable);
}

void qView_TableAdapterGroup::SelectPage(const QString& page)
{
    qView_TableBase::SelectPage(page);
    if (!model())
        return;
    // Handle and kind are for the program, name and switch for the user.
    const int columns = model()->columnCount();
    for (int c = 0; c < columns; ++c)
        setColumnHidden(c, c != 1 && c != 3);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

void qView_TableAdapterGroup::OnClickedTable(const QModelIndex& index)
{
    auto* group = qobject_cast<qMod_TableAdapterGroup*>(m_model);
    if (!group || !index.isValid() || index.column() != 3)
        return;
    if (group->SetAdapterActive(index.row(), !group->IsAdapterActive(index.row())) == 0)
        emit SwitchButtonChanged();
}

// --- reference -----------------------------------------------------------------------------

qView_Reference::qView_Reference(bool pointsView, QWidget* parent) : qView_TableBase(parent), m_pointsView(pointsView) {}

int qView_Reference::ImportExportFile(bool import, const QString& file, int format)
{
    if (!m_model || !m_model->GetSession() || m_model->GetItemPath().isEmpty())
        return 1;
    // The factory needs the committed item and writes it itself.
    m_model->Commit();
    std::unique_ptr<qORQ_BaseFI> fi =
        qORQ_BaseFI::Create(m_model->GetSession(), QString::fromWCharArray(zeph::ZEPH_FI_REFERENCE));
    if (!fi)
        return 1;
    int r = fi->SetSourceData(0, sORQ_DataValue::Int(import ? 1 : 2));
    if (r == zeph::ZEPH_OK)
        r = fi->SetSourceData(1, sORQ_DataValue::String(m_model->GetItemPath()));
    if (r == zeph::ZEPH_OK)
        r = fi->SelectFactory(0);
    if (r == zeph::ZEPH_OK)
        r = fi->SetFactoryData(0, sORQ_DataValue::Int(format));
    if (r == zeph::ZEPH_OK)
        r = fi->SetFactoryData(1, sORQ_DataValue::String(file));
    if (r == zeph::ZEPH_OK)
        r = fi->Run();
    m_model->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_REFERENCE_POINTS));
    viewport()->update();
    return r;
}

// --- delegates -------------------------------------------------------------------------------

qDele_AdapterGroup::qDele_AdapterGroup(qORQ_BaseDI* di, QObject* parent) : QStyledItemDelegate(parent), m_di(di) {}

bool qDele_AdapterGroup::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
    if (index.column() == 3 && event->type() == QEvent::MouseButtonRelease && model) {
        const QVariant state = index.data(Qt::CheckStateRole);
        if (state.isValid()) {
            const int next = state.toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
            if (model->setData(index, next, Qt::CheckStateRole))
                emit SwitchButtonChanged();
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

qDele_AdapterTwoPntsComboBox::qDele_AdapterTwoPntsComboBox(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* qDele_AdapterTwoPntsComboBox::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                                    const QModelIndex& index) const
{
    if (index.column() > 1)
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->addItems(m_choices);
    return combo;
}

void qDele_AdapterTwoPntsComboBox::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        combo->setCurrentText(index.data(Qt::EditRole).toString());
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void qDele_AdapterTwoPntsComboBox::setModelData(QWidget* editor, QAbstractItemModel* model,
                                                const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        model->setData(index, combo->currentText(), Qt::EditRole);
    else
        QStyledItemDelegate::setModelData(editor, model, index);
    emit updateData();
}
