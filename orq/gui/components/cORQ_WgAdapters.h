#pragma once

#include "cORQ_WgBase.h"

// Gallery page of the adapter catalogue: multi-point adapters, two-point
// adapters and adapter groups, each created and edited with its own dialog.
class cORQ_WgAdapters : public cORQ_WgBase {
    Q_OBJECT
public:
    cORQ_WgAdapters(int depth, bool showClose, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void CreateView() override;
    QString CreateNewItem() override { return QString(); }
    void SetupExtraUi(bool showClose) override;
    void UpdateInformation(int row) override;

public slots:
    void OnNewAdapterGroup();
    void OnNewMultiPntAdpater();
    void OnNewTwoPntAdpater();
    void ShowDlgEditAdapterGroup(QString sNewItemHandle);
    void OnEdit() override;
    void ShowDlgEdit(QString) override {}
    virtual void ShowDlgEditMultiPnts(QString sNewItemHandle);
    virtual void ShowDlgEditTwoPnts(QString sNewItemHandle);

private:
    void CreateAndEdit(int kind, int dialogKind);
};
