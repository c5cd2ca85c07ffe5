#pragma once

#include "cORQ_DlgBase.h"

#include <QVector>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QTabWidget;
class cORQ_3DImageWg;
class cORQ_PushButton;
class qMod_CommonMeaMain;
class qMod_TableMeaImage2D;
class qMod_TableMeaImageCamera;
struct sORQ_CameraCalibInfo;
struct sORQ_ImageTargetData;
struct sORQ_ProjectedTargetData;
struct tORQ_ImageBuffer;
template <typename T> class QList;

// The image with its target counts. The view is a plain image view until the
// application's 2D image view takes its place; the target lists it is given
// are kept (and freed) for that view.
class cORQ_WgMeaImageImage : public QWidget {
    Q_OBJECT
public:
    explicit cORQ_WgMeaImageImage(qMod_CommonMeaMain* model, QWidget* parent = nullptr,
                                  Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_WgMeaImageImage() override;

    void SetCodedCount(int count);
    void SetUncodedCount(int count);
    void SetOriSigma(double sigma);

    QLineEdit* CodedEdit() const { return m_coded; }
    QLineEdit* UncodedEdit() const { return m_uncoded; }
    QLineEdit* SigmaEdit() const { return m_sigma; }
    const tORQ_ImageBuffer* Image() const { return m_image; }
    int TargetCount() const;
    cORQ_3DImageWg* View() const { return m_view3d; }

signals:
    void CloseDialog();
    void sig_BrightenUpImage(bool on);

public slots:
    void SetImageTargetData(QList<sORQ_ImageTargetData*>* list);
    void SetProjectedTargetData(QList<sORQ_ProjectedTargetData*>* list);
    // Takes the buffer (malloc); the previous one is freed once replaced.
    void SetImageData(tORQ_ImageBuffer* buffer);
    void OnBrightenUpImage(bool on);

private:
    cORQ_3DImageWg* m_view3d = nullptr;
    QLineEdit* m_coded = nullptr;
    QLineEdit* m_uncoded = nullptr;
    QLineEdit* m_sigma = nullptr;
    tORQ_ImageBuffer* m_image = nullptr;
    QList<sORQ_ImageTargetData*>* m_targets = nullptr;
    QList<sORQ_ProjectedTargetData*>* m_projected = nullptr;
};

// The measured targets of the image as a table.
class cORQ_WgMeaImage2D : public QWidget {
    Q_OBJECT
public:
    explicit cORQ_WgMeaImage2D(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    void SetTargetData(QList<sORQ_ImageTargetData*>* list);
    qMod_TableMeaImage2D* Model() const { return m_model; }

signals:
    void CloseDialog();
    void SortDataChanged(int column, int order);

private:
    qMod_TableMeaImage2D* m_model = nullptr;
};

// Exterior orientation of the image and the calibration of its camera.
class cORQ_WgMeaImageCamera : public QWidget {
    Q_OBJECT
public:
    explicit cORQ_WgMeaImageCamera(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    void SetOrientationData(const QVector<double>& values);
    void SetCalibrationData(const sORQ_CameraCalibInfo& calibration);
    // Xh, Yh, Ck, A1, A2, A3, B1, B2, C1, C2.
    QLineEdit* CalibrationEdit(int index) const { return m_edits[index]; }
    qMod_TableMeaImageCamera* Model() const { return m_model; }

signals:
    void CloseDialog();

private:
    qMod_TableMeaImageCamera* m_model = nullptr;
    QLineEdit* m_edits[10] = {};
};

// One image of the measurement at a time, with navigation through all of them.
class cORQ_DlgMeaImageInfo : public cORQ_DlgBase {
    Q_OBJECT
public:
    cORQ_DlgMeaImageInfo(qMod_CommonMeaMain* model, int imageIndex, QWidget* parent = nullptr,
                         Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgMeaImageInfo() override;

    int CurrentIndex() const { return m_index; }
    int ImageCount() const { return m_count; }
    QTabWidget* Tabs() const { return m_tabs; }
    QLabel* Header() const { return m_header; }
    cORQ_WgMeaImageImage* ImagePanel() const { return m_image; }
    cORQ_WgMeaImage2D* TargetPanel() const { return m_2d; }
    cORQ_WgMeaImageCamera* CameraPanel() const { return m_camera; }
    cORQ_PushButton* FirstButton() const { return m_first; }
    cORQ_PushButton* PrevButton() const { return m_prev; }
    cORQ_PushButton* NextButton() const { return m_next; }
    cORQ_PushButton* LastButton() const { return m_last; }

public slots:
    void OnBtnClickFirst();
    void OnBtnClickPrev();
    void OnBtnClickNext();
    void OnBtnClickLast();
    void OnBtnClickManuOri();
    void OnCurrentTabChanged(int);
    void OnImageTargetsSortChanged(int column, int order);
    void OnBrightenUpImage(bool on);

private:
    void UpdateImagePage();
    void UpdateTargetPage(int column, int order);
    void UpdateCameraPage();
    void UpdateCalibration();
    void UpdateHeader();
    void UpdateNavigationButtons();
    void RefreshCurrentTab();

    int m_index = 0;
    int m_count = 0;
    bool m_brighten = false;
    qMod_CommonMeaMain* m_model = nullptr;
    QFrame* m_state = nullptr;
    QTabWidget* m_tabs = nullptr;
    cORQ_WgMeaImageImage* m_image = nullptr;
    cORQ_WgMeaImage2D* m_2d = nullptr;
    cORQ_WgMeaImageCamera* m_camera = nullptr;
    cORQ_PushButton* m_first = nullptr;
    cORQ_PushButton* m_prev = nullptr;
    cORQ_PushButton* m_next = nullptr;
    cORQ_PushButton* m_last = nullptr;
    QLabel* m_header = nullptr;
};
