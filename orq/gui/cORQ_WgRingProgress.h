#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>

// Circular progress display: a ring filling clockwise from six o'clock with
// the percentage in the middle, or three turning arcs while the amount is
// unknown (range 0 to 0). Programming interface of a progress bar.
class cORQ_WgRingProgress : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QColor barColor READ barColor WRITE setBarColor)
    Q_PROPERTY(QColor backColor READ backColor WRITE setBackColor)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
    Q_PROPERTY(QFont textFont READ textFont WRITE setTextFont)
    Q_PROPERTY(QColor undefinedBarColor1 READ undefinedBarColor1 WRITE setUndefinedBarColor1)
    Q_PROPERTY(QColor undefinedBarColor2 READ undefinedBarColor2 WRITE setUndefinedBarColor2)
    Q_PROPERTY(QColor undefinedBarColor3 READ undefinedBarColor3 WRITE setUndefinedBarColor3)
public:
    explicit cORQ_WgRingProgress(const QString& name = QString(), QWidget* parent = nullptr,
                                 Qt::WindowFlags flags = Qt::WindowFlags());

    int minimum() const { return iMinimum; }
    int maximum() const { return iMaximum; }
    int value() const { return iValue; }
    bool IsUndefined() const { return bUndefined; }
    double Fraction() const { return dFraction; }
    int FirstAngle() const { return iFirstAngle; }
    int SecondAngle() const { return iSecondAngle; }
    int ThirdAngle() const { return iThirdAngle; }

    void SetUndefined(bool undefined);
    void SetValueText(const QString& text);

    QColor barColor() const { return cBar; }
    void setBarColor(const QColor& c) { cBar = c; update(); }
    QColor backColor() const { return cBack; }
    void setBackColor(const QColor& c) { cBack = c; update(); }
    QColor textColor() const { return cText; }
    void setTextColor(const QColor& c) { cText = c; update(); }
    QFont textFont() const { return fText; }
    void setTextFont(const QFont& f) { fText = f; update(); }
    QColor undefinedBarColor1() const { return cUndefined1; }
    void setUndefinedBarColor1(const QColor& c) { cUndefined1 = c; update(); }
    QColor undefinedBarColor2() const { return cUndefined2; }
    void setUndefinedBarColor2(const QColor& c) { cUndefined2 = c; update(); }
    QColor undefinedBarColor3() const { return cUndefined3; }
    void setUndefinedBarColor3(const QColor& c) { cUndefined3 = c; update(); }

    QSize minimumSizeHint() const override;

    // The undefined mode also draws the text of the last defined fraction.
    bool bTextInUndefinedMode = false;

    // Point size of the fitted text for a ring of side s and pen width p
    // (no text is drawn at 2 points or below).
    double FittedPointSize(int side, double pen) const;

signals:
    void valueChanged(int value);
    void signalMouseDoubleClicked();

public slots:
    void setMinimum(int iNewMinimum);
    void setMaximum(int iNewMaximum);
    void reset();
    void setRange(int iNewMinimum, int iNewMaximum);
    void setValue(int iNewValue);
    void OnUpdateTimer();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void DrawText(QPainter& p, const QRectF& r, int side, double pen);

    int iMinimum = 0;
    int iMaximum = 100;
    int iValue = 0;
    bool bUndefined = false;
    int iFirstAngle = 0;
    int iSecondAngle = 500;
    int iThirdAngle = 1200;
    QString sName;
    double dFraction = 0;
    QColor cBar{0, 151, 186};
    QColor cBack{27, 60, 68};
    QColor cText{244, 244, 244};
    QFont fText{QStringLiteral("Open Sans Light"), 10};
    QColor cUndefined1{32, 81, 92};
    QColor cUndefined2{0, 151, 186};
    QColor cUndefined3{44, 109, 124};
    QString sText;
};

// Label showing a pixmap scaled to its own size, aspect ratio kept.
class cORQ_WgScaledImage : public QLabel {
    Q_OBJECT
public:
    explicit cORQ_WgScaledImage(QWidget* parent = nullptr);
    // The caller keeps the pixmap alive while it is set.
    void SetImage(const QPixmap* pixmap);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Rescale();
    const QPixmap* pSource = nullptr;
};
