#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>

class FlowLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class cORQ_EventImageMeasured;
class cORQ_EventImageOriented;
class cORQ_EventMeasurementState;
class cORQ_PushButton;
class qMod_CommonMeaMain;
struct tORQ_ImageBuffer;

// One image of the images page: thumbnail, number and name, target counts and
// the orientation state as a coloured bar at its left edge.
class cORQ_WgMeaImageData : public QWidget {
    Q_OBJECT
public:
    explicit cORQ_WgMeaImageData(int depth, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void SetCodedCount(int count);
    void SetUncodedCount(int count);
    void SetImageState(int64_t state);
    void SetTitle(int number, const QString& name);
    // Copies what it shows; the record stays the caller's.
    void SetThumbnail(int number, const tORQ_ImageBuffer* buffer);
    void SetDetailsEnabled(bool enabled);
    // The tile as wide as `width` where its contents allow: no narrower than
    // they need, no wider than its own largest width.
    void SetColumnWidth(int width);

    bool IsDetailsEnabled() const { return m_detailsEnabled; }
    int ShownThumbnailNumber() const { return m_shownThumbnail; }
    QLabel* SeparatorLabel() const { return m_separator; }
    QLabel* TitleLabel() const { return m_title; }
    QLabel* ImageLabel() const { return m_image; }
    QLineEdit* CodedEdit() const { return m_coded; }
    QLineEdit* UncodedEdit() const { return m_uncoded; }
    cORQ_PushButton* DetailsButton() const { return m_details; }

signals:
    void CloseDialog();
    void showImageData(void* tile);

public slots:
    void OnClickShowImageInfo();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int m_depth;
    int m_largestWidth = 0;
    bool m_detailsEnabled = false;
    int m_shownThumbnail = -1;
    QLabel* m_separator = nullptr;
    QLabel* m_title = nullptr;
    cORQ_PushButton* m_details = nullptr;
    QLabel* m_image = nullptr;
    QLineEdit* m_coded = nullptr;
    QLineEdit* m_uncoded = nullptr;
};

// The "Images" tab of the measurement dialog: one tile per image of the
// running measurement, fed by the kernel's image and state events.
class cORQ_WgMeaImages : public QWidget {
    Q_OBJECT
public:
    cORQ_WgMeaImages(int depth, qMod_CommonMeaMain* model, QWidget* parent = nullptr,
                     Qt::WindowFlags flags = Qt::WindowFlags());

    const QList<cORQ_WgMeaImageData*>& Tiles() const { return m_tiles; }

signals:
    void CloseDialog();

public slots:
    void OnReceivedEventImageOrientedData(cORQ_EventImageOriented* event);
    void OnReceivedEventImageMeasuredData(cORQ_EventImageMeasured* event);
    void OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* event);
    void OnShowImageData(void* tile);

protected:
    // Opens the image information of image index modally (tests replace it).
    virtual void RunImageInfo(qMod_CommonMeaMain* model, int imageIndex);
    // The scroll area's viewport resized (its vertical bar came or went).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The tiles sized so that each row holds as many as fit the width at
    // the narrowest their contents allow and the row is filled: a flow of
    // tiles at their preferred width leaves up to a tile's width empty.
    void FitTilesToWidth();
    void EnsureImageTiles(const cORQ_EventImageMeasured* event);
    void UpdateImageTiles(const cORQ_EventImageMeasured* event);
    void RefreshTargetCounts();

    int m_depth;
    FlowLayout* m_flow = nullptr;
    QScrollArea* m_scroll = nullptr;
    QList<cORQ_WgMeaImageData*> m_tiles;
    qMod_CommonMeaMain* m_model = nullptr;
};
