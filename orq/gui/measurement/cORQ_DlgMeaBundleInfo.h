#pragma once

#include "cORQ_DlgBase.h"

#include <QString>
#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTextBrowser;
class qMod_CommonMeaMain;
class qMod_TableMeaBundleInfoScales;
class qView_TableMeaBundleInfoScales;

// The scale bars of the bundle adjustment: filterable, sortable, with the
// median and the largest difference below.
class cORQ_WgMeaBundleInfoScales : public QWidget {
    Q_OBJECT
public:
    cORQ_WgMeaBundleInfoScales(qMod_CommonMeaMain* measureModel, QWidget* parent = nullptr,
                               Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_WgMeaBundleInfoScales() override;

    void SetMeasureInterface(qMod_CommonMeaMain* measureModel);
    void InitSortCombo();

    QLineEdit* SearchBox() const { return m_search; }
    QComboBox* SortBox() const { return m_sort; }
    QLineEdit* MedianEdit() const { return m_median; }
    QLineEdit* MaximumEdit() const { return m_maximum; }
    qView_TableMeaBundleInfoScales* View() const { return m_view; }
    qMod_TableMeaBundleInfoScales* Model() const { return m_model; }

signals:
    void CloseDialog();

public slots:
    void OnFilterTextChanged(QString text);
    void OnSortingChanged(int entry);
    void OnStatisticDataChanged(double median, double maximum);

private:
    qMod_TableMeaBundleInfoScales* m_model = nullptr;
    qView_TableMeaBundleInfoScales* m_view = nullptr;
    QLineEdit* m_search = nullptr;
    QComboBox* m_sort = nullptr;
    QLineEdit* m_median = nullptr;
    QLineEdit* m_maximum = nullptr;
};

// The adjustment's sigma and the protocol text the kernel wrote for it.
class cORQ_WgMeaBundleInfoProtocol : public QWidget {
    Q_OBJECT
public:
    explicit cORQ_WgMeaBundleInfoProtocol(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void SetProtocol(const QString& text);
    void SetBundleSigma(const QString& value, const QString& unit);

    QLabel* SigmaLabel() const { return m_label; }
    QLineEdit* SigmaEdit() const { return m_sigma; }
    QTextBrowser* Browser() const { return m_browser; }

signals:
    void CloseDialog();

private:
    QLabel* m_label = nullptr;
    QLineEdit* m_sigma = nullptr;
    QTextBrowser* m_browser = nullptr;
};

// Scales and bundle protocol of the current measurement; reads only.
class cORQ_DlgMeaBundleInfo : public cORQ_DlgBase {
    Q_OBJECT
public:
    cORQ_DlgMeaBundleInfo(qMod_CommonMeaMain* model, QWidget* parent = nullptr,
                          Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgMeaBundleInfo() override;

    QTabWidget* Tabs() const { return m_tabs; }
    cORQ_WgMeaBundleInfoScales* ScalesPanel() const { return m_scales; }
    cORQ_WgMeaBundleInfoProtocol* ProtocolPanel() const { return m_protocol; }

public slots:
    void OnTabWndIndexChanged(int iIndex);

private:
    void UpdateScales();
    void UpdateProtocol();

    qMod_CommonMeaMain* m_model = nullptr;
    QFrame* m_state = nullptr;
    QTabWidget* m_tabs = nullptr;
    cORQ_WgMeaBundleInfoScales* m_scales = nullptr;
    cORQ_WgMeaBundleInfoProtocol* m_protocol = nullptr;
};
