#pragma once

#include "cORQ_DlgBase.h"

#include <QString>

class QPushButton;
class QWidget;
class qMod_TableBase;

// Frame of the adapter editing dialogs: header, the kind's adapter panel and
// the buttons. The panel enters the data into the kernel item through the
// table model at once; OK commits when the panel has every value it needs,
// Cancel rolls back.
class cORQ_DlgEditAdapterBase : public cORQ_DlgBase {
    Q_OBJECT
public:
    cORQ_DlgEditAdapterBase(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgEditAdapterBase() override;

    QPushButton* GetImportButton() const { return m_import; }
    QWidget* GetPanel() const { return m_panel; }
    qMod_TableBase* GetModel() const { return m_model; }

public slots:
    void accept() override;
    void reject() override;

protected:
    virtual void BuildUi(const QString& itemPath);
    virtual void CreatePanel(const QString& itemPath) = 0;
    virtual void InitModel(const QString& itemPath, int lengthUnit, int secondUnit) = 0;
    virtual bool AllValuesSet() = 0;

    QPushButton* m_import = nullptr;
    QWidget* m_panel = nullptr;
    qMod_TableBase* m_model = nullptr;
    QString m_header;
    QString m_title;
};

class cORQ_DlgEditAdapterMultiPnts : public cORQ_DlgEditAdapterBase {
    Q_OBJECT
public:
    cORQ_DlgEditAdapterMultiPnts(bool newItem, const QString& itemPath, QWidget* parent = nullptr,
                                 Qt::WindowFlags flags = Qt::WindowFlags());

public slots:
    void OnAdaterDataTabChanged(int iNewSelTab);

protected:
    void CreatePanel(const QString& itemPath) override;
    void InitModel(const QString& itemPath, int lengthUnit, int secondUnit) override;
    bool AllValuesSet() override;
};

class cORQ_DlgEditAdapterTwoPnts : public cORQ_DlgEditAdapterBase {
    Q_OBJECT
public:
    cORQ_DlgEditAdapterTwoPnts(bool newItem, const QString& itemPath, QWidget* parent = nullptr,
                               Qt::WindowFlags flags = Qt::WindowFlags());

protected:
    void CreatePanel(const QString& itemPath) override;
    void InitModel(const QString& itemPath, int lengthUnit, int secondUnit) override;
    bool AllValuesSet() override;
};
