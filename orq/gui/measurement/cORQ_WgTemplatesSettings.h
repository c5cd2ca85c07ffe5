#pragma once

#include <QSlider>
#include <QWidget>

class QCheckBox;
class QSpinBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class cORQ_WgSwitchButton;
class qMod_ListTemplatesComponents;

// A slider that jumps to the value under a left click instead of paging.
class cORQ_ClickSlider : public QSlider {
    Q_OBJECT
public:
    explicit cORQ_ClickSlider(Qt::Orientation orientation);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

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
    // The line edit of a settings column (every group).
    QLineEdit* Edit(int column) const;
    QCheckBox* Flag(int column) const;
    cORQ_WgSwitchButton* AssignmentSwitch() const { return m_swAssign; }
    cORQ_WgSwitchButton* BundleSwitch() const { return m_swBundle; }
    cORQ_WgSwitchButton* AdapterSwitch() const { return m_swAdapter; }
    cORQ_ClickSlider* AssignmentSlider() const { return m_assignSlider; }
    cORQ_ClickSlider* AdapterSlider() const { return m_adapterSlider; }
    QSpinBox* ScaleCountBox() const { return m_scaleCount; }
    QLabel* ScaleDeviationLabel() const { return m_scaleDevLabel; }

    // Slider position of a stored assignment limit, and back.
    static int AssignmentPosition(int limit);
    static int AssignmentLimit(int position);

public slots:
    void OnSwitchImageMeasurement(int state);
    void OnSwitchImageOrientation(int state);
    void OnBitCodeChanged(int index);
    void OnSwitchSkipAddImageDlg(int state);
    void OnSwitchCloseDlgAfterMea(int state);
    void OnSwitchAdapterSearch(int state);
    void OnSwitchFinalBundle(int state);
    void OnSwitchPointAssignment(int state);
    void OnSwitchSigma0Check(int state);
    void OnSwitchRMSCheck(int state);
    void OnSwitchScalesDevCheck(int state);
    void OnSwitchScalesCntCheck(int state);
    void OnSwitchAdapterCheck(int state);
    void OnSwitchPointCountCheck(int state);

private:
    struct sFlag {
        int column;
        QCheckBox* box;
    };
    struct sText {
        int column;
        int decimals; // -1: integer
        QLineEdit* edit;
        bool milli = false;
    };
    void BuildAssignmentBundleAdapter(QWidget* content);
    void BuildQualityCriteria(QWidget* content);
    void LoadText(const sText& t);
    void SetEnabled(const QList<QWidget*>& widgets, int state);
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

    cORQ_WgSwitchButton* m_swAssign = nullptr;
    cORQ_WgSwitchButton* m_swBundle = nullptr;
    cORQ_WgSwitchButton* m_swAdapter = nullptr;
    cORQ_ClickSlider* m_assignSlider = nullptr;
    cORQ_ClickSlider* m_adapterSlider = nullptr;
    QLineEdit* m_firstUncoded = nullptr;
    QLabel* m_minDistanceLabel = nullptr;
    QLabel* m_matchLimitLabel = nullptr;
    QLabel* m_scalebarLabel = nullptr;
    QLabel* m_scaleDevLabel = nullptr;
    QSpinBox* m_scaleCount = nullptr;
    QList<sText> m_assignTexts, m_bundleTexts, m_adapterTexts, m_qualityTexts;
    QList<sFlag> m_assignFlags, m_adapterFlags, m_qualityFlags;
    QList<QWidget*> m_assignGroup, m_bundleGroup, m_adapterGroup;
    QList<QWidget*> m_sigmaGroup, m_scaleDevGroup, m_scaleCntGroup, m_pointCountGroup;
};
