#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class cORQ_WgSwitchButton;
class qMod_ListTemplatesComponents;

// The measurement settings a template carries (the single row of its
// settings page), shown as a scrolled form of groups whose switches are
// settings too. Reads and writes only through the template model it is given.
class cORQ_WgTemplatesSettings : public QWidget {
    Q_OBJECT
public:
    explicit cORQ_WgTemplatesSettings(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // Not owned; loads nothing.
    void SetModel(qMod_ListTemplatesComponents* model);
    void LoadSettings();
    void SaveSettings();

    cORQ_WgSwitchButton* MeasurementSwitch() const { return m_swMeasure; }
    cORQ_WgSwitchButton* OrientationSwitch() const { return m_swOrient; }
    QComboBox* BitCodeBox() const { return m_bitCode; }
    QCheckBox* WhiteBox() const { return m_white; }
    QCheckBox* BlackBox() const { return m_black; }
    QLineEdit* FromEdit() const { return m_from; }
    QLineEdit* ToEdit() const { return m_to; }
    QLineEdit* MinEdit() const { return m_min; }
    QLineEdit* MaxEdit() const { return m_max; }
    QLabel* DiameterLabel() const { return m_diameterLabel; }
    QComboBox* ChoiceBox(int column) const;
    QLineEdit* Edit(int column) const;

public slots:
    void OnSwitchImageMeasurement(int state);
    void OnSwitchImageOrientation(int state);
    void OnBitCodeChanged(int index);
    void OnSwitchSkipAddImageDlg(int state);
    void OnSwitchCloseDlgAfterMea(int state);

private:
    struct sFlag {
        int column;
        QCheckBox* box;
    };
    struct sText {
        int column;
        int decimals; // -1: integer
        QLineEdit* edit;
    };
    int AddTitle(int row, const QString& title, cORQ_WgSwitchButton** sw, int span = 8);
    QWidget* Track(QWidget* w, QList<QWidget*>* group);
    void LoadChoices(QComboBox* box, const QStringList& items, int column);
    void SaveText(const sText& t);
    void SaveIndex(QComboBox* box, int column);

    qMod_ListTemplatesComponents* m_model = nullptr;
    QGridLayout* m_grid = nullptr;
    cORQ_WgSwitchButton* m_swOrient = nullptr;
    cORQ_WgSwitchButton* m_swMeasure = nullptr;
    cORQ_WgSwitchButton* m_swSkipAdd = nullptr;
    cORQ_WgSwitchButton* m_swClose = nullptr;
    QComboBox* m_bitCode = nullptr;
    QCheckBox* m_white = nullptr;
    QCheckBox* m_black = nullptr;
    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;
    QLineEdit* m_min = nullptr;
    QLineEdit* m_max = nullptr;
    QLabel* m_diameterLabel = nullptr;
    QComboBox* m_edgeOperator = nullptr;
    QComboBox* m_searchRays = nullptr;
    QComboBox* m_referenceSize = nullptr;
    QComboBox* m_pointless = nullptr;
    QList<sFlag> m_measureFlags;
    QList<sText> m_measureTexts;
    QList<sFlag> m_orientFlags;
    QList<QWidget*> m_measureGroup;
    QList<QWidget*> m_orientGroup;
};
