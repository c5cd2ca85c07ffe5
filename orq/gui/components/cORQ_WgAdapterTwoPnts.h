#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class cORQ_WgMetaAdapter;
class qMod_TableAdapterTwoPnts;
class qView_TableAdapterTwoPnts;

// The two-point adapter dialog's content: the details, the match points
// (two points and their distance, optionally a third point for the
// direction) and the target distances.
class cORQ_WgAdapterTwoPnts : public QWidget {
    Q_OBJECT
public:
    cORQ_WgAdapterTwoPnts(QWidget* parent, Qt::WindowFlags flags, int unused, qMod_TableAdapterTwoPnts* model);

    QTabWidget* GetTabs() const { return tabs; }
    cORQ_WgMetaAdapter* GetMeta() const { return meta; }
    QCheckBox* GetThirdPointCheck() const { return check3Pnt; }
    QLineEdit* GetField(int column) const;

    void LoadFields();
    void UpdateThirdPointState();

public slots:
    void OnCheck3PntStateChanged(int);
    void OnActivate();
    void OnEAdapt1EditingFinished();
    void OnEAdapt2EditingFinished();
    void OnEAdapt3EditingFinished();
    void OnEDistEditingFinished();
    void OnEDist1EditingFinished();
    void OnTabChanged(int iNewTab);
    bool GetAllMinValuesSet() { return true; }

private:
    void Write(int column, QLineEdit* field);

    QLineEdit* adapt1 = nullptr;
    QLineEdit* adapt2 = nullptr;
    QLineEdit* dist12 = nullptr;
    QCheckBox* check3Pnt = nullptr;
    QLabel* labelAdapt3 = nullptr;
    QLineEdit* adapt3 = nullptr;
    QLabel* labelOptional = nullptr;
    QLabel* labelDist23 = nullptr;
    QLineEdit* dist23 = nullptr;
    QLabel* unitDist23 = nullptr;
    QTabWidget* tabs = nullptr;
    cORQ_WgMetaAdapter* meta = nullptr;
    qMod_TableAdapterTwoPnts* model = nullptr;
};
