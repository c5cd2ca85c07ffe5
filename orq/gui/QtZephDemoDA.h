#pragma once

#include <QDialog>

class QPushButton;
class QTableView;
class QtModelDemo;

namespace zeph {
class cZEPH_Conduit;
struct sZEPH_Event;
}

// Developer example: a dialog that opens a kernel session of its own (or
// uses the caller's), imports the developer's point file into a point cloud
// and drives the edit cycle of a QtModelDemo shown in its table with Edit,
// Commit and Rollback.
class QtZephDemoDA : public QDialog {
    Q_OBJECT
public:
    // Opens, logs in and prepares a session of its own (owned).
    explicit QtZephDemoDA(QWidget* parent);
    // Uses the caller's session, owned only when notOwned is null; every
    // session event puts the dialog's model on the table again.
    QtZephDemoDA(QWidget* parent, zeph::cZEPH_Conduit* session, void* notOwned);
    ~QtZephDemoDA() override;

    // Takes ownership of the model (the previous one is deleted) and shows
    // it in the table; the buttons then drive its edit cycle.
    void SetModel(QtModelDemo* model);
    QtModelDemo* GetModel() const { return pModel; }
    zeph::cZEPH_Conduit* GetSession() const { return pSession; }
    bool IsEditing() const { return bEditing; }
    QTableView* GetTable() const { return pTable; }

public slots:
    void OnClickEdit();
    void OnClickCommit();
    void OnClickRollback();
    void UpdateButtons();
    void done(int r) override;

private:
    void BuildLayout();
    void ShowModel();
    // Runs on the kernel's event thread: hands the work to the GUI thread.
    static int OnSessionEvent(const zeph::sZEPH_Event* event, void* user);

    QPushButton* pEditButton = nullptr;
    QPushButton* pCommitButton = nullptr;
    QPushButton* pRollbackButton = nullptr;
    bool bEditing = false;
    zeph::cZEPH_Conduit* pSession = nullptr;
    void* pSessionNotOwned = nullptr;
    QTableView* pTable = nullptr;
    QtModelDemo* pModel = nullptr;
    bool bSessionCallback = false;
};
