#pragma once

#include <QDialog>
#include <QModelIndex>

class qView_ListScales;

namespace zeph {
class cZEPH_Conduit;
}

// Developer example: a catalogue list view (the scales) bound to a kernel
// session, with a "Delete" button that only reports its click.
class QtListReferencesDA : public QDialog {
    Q_OBJECT
public:
    // Without a session: the list stays empty.
    explicit QtListReferencesDA(QWidget* parent);
    // Uses the caller's session and leaves it to the caller.
    QtListReferencesDA(QWidget* parent, zeph::cZEPH_Conduit* session);
    // Uses the caller's session, owned only when notOwned is null.
    QtListReferencesDA(QWidget* parent, zeph::cZEPH_Conduit* session, void* notOwned);
    ~QtListReferencesDA() override;

    qView_ListScales* GetList() const { return pList; }
    zeph::cZEPH_Conduit* GetSession() const { return pSession; }

public slots:
    void OnClickList(QModelIndex index);
    void OnImExport();

private:
    void BuildLayout();

    zeph::cZEPH_Conduit* pSession = nullptr;
    void* pSessionNotOwned = nullptr;
    qView_ListScales* pList = nullptr;
    void* pReserved = nullptr;
};
