#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QComboBox;
class QGridLayout;
class QTextBrowser;
class cORQ_PushButton;
class qView_ListBase;

namespace zeph {
class cZEPH_Conduit;
}

// Common base of the catalogue pages: a searchable, sortable list of one
// component kind, the selected component's information and the operations
// new, edit, duplicate, delete, import and export. Everything that touches
// the kernel goes through the page's list view.
class cORQ_WgBase : public QWidget {
    Q_OBJECT
public:
    cORQ_WgBase(int depth, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_WgBase() override;

    qView_ListBase* GetView() const { return view; }
    QComboBox* GetSortBox() const { return sortBox; }
    QTextBrowser* GetInfoBrowser() const { return infoBrowser; }
    int GetCurrentRow() const { return currentRow; }

    // The string-table text of an id (the id itself when it has none).
    static QString Text(const QString& id);
    // The instance's kernel session; null without an instance.
    static zeph::cZEPH_Conduit* Session();

    // The import of a chosen file and filter (after the file dialog): keeps
    // the folder for the next import and runs the import dialog; nothing
    // for a cancelled choice.
    void ImportChosenFile(const QString& file, const QString& selectedFilter);

    virtual void UpdateInformation(int row);
    virtual void CreateView();
    virtual void GetSortEntries(QList<QPair<QString, int>>& entries);
    virtual QString CreateNewItem();
    virtual void FinishNewItem(const QString& handle, bool accepted);
    virtual void SortList(int column, int order);
    virtual QList<int> GetSelectedRows();
    virtual QString GetItemText(int row, int column);
    virtual void SetFilterText(const QString& text);
    virtual void SetupUi(bool showClose);
    virtual void SetupExtraUi(bool showClose);

signals:
    void CloseDialog();

public slots:
    void OnNew();
    void OnImport();
    void OnExport();
    void OnDeleteSelected();
    void OnDuplicate();
    virtual void OnEdit();
    virtual void OnSelectionChanged();
    virtual void OnCurrentChanged(int iNewSelectionIndex);
    void OnFilterTextChanged(QString sFilter);
    void OnSortingChanged(int iIndex);
    void UpdateButtons();
    void OnThemeChanged();
    virtual void ShowDlgEdit(QString sNewItemHandle);

protected:
    // The four-part name/description/created/modified text of a row.
    QString InformationText(int row);
    // Puts a freshly created view into the page (row 2, column 0) and binds
    // it to the kernel session.
    void PlaceView(qView_ListBase* newView);
    cORQ_PushButton* MakeButton(const QString& icon, bool small, const QString& tooltip);
    // The edit dialog of one component kind (a sORQ_EditRequest::eKind) for
    // the selected item, refreshing its information when accepted; and for
    // a freshly created item, which is kept only when accepted.
    void EditSelectedItem(int kind);
    void EditNewItem(int kind, const QString& handle);

    int depth;
    QComboBox* sortBox = nullptr;
    qView_ListBase* view = nullptr;
    cORQ_PushButton* buttonDuplicate = nullptr;
    cORQ_PushButton* buttonDelete = nullptr;
    cORQ_PushButton* buttonEdit = nullptr;
    cORQ_PushButton* buttonExport = nullptr;
    cORQ_PushButton* buttonNew = nullptr;
    QTextBrowser* infoBrowser = nullptr;
    QGridLayout* grid = nullptr;
    QString singularName;
    QString pluralName;
    QString newIconName;
    int currentRow = 0;
    // The bottom row's widgets (the adapter page replaces them).
    QWidget* bottomRow = nullptr;
    cORQ_PushButton* buttonImport = nullptr;
};
