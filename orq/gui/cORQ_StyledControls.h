#pragma once

#include <QColor>
#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QAction>

class QAction;

// Icon push button that follows the theme: its picture is the theme icon of
// its name, fetched again on every theme change.
class cORQ_PushButton : public QPushButton {
    Q_OBJECT
public:
    cORQ_PushButton(const QString& iconName, bool smallIcon, int depth, QWidget* parent = nullptr);

    void SetIconName(const QString& name);
    QString IconName() const { return sIconName; }
    int IconSize() const { return iIconSize; }

public slots:
    void OnThemeChanged();

private:
    QString sIconName;
    int iIconSize = 0;
};

// Transparent push button mirroring a QAction (icon, tips, enabled and
// checked state) and triggering it when clicked.
class cORQ_ActionButton : public QPushButton {
    Q_OBJECT
public:
    explicit cORQ_ActionButton(QWidget* parent = nullptr);

    void setAction(QAction* action);
    QAction* action() const { return pAction; }

public slots:
    void updateButtonFromAction();

private:
    QPointer<QAction> pAction;
};

// The width a line edit needs to show `text` whole: its frame, the padding
// its style sheet gives it and its text margins included.
int gORQ_LineEditWidthFor(const QLineEdit* edit, const QString& text);

// Line edit with a magnifier drawn at its left end.
class cORQ_SearchEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit cORQ_SearchEdit(QWidget* parent = nullptr);
    cORQ_SearchEdit(const QString& text, QWidget* parent = nullptr);

    const QIcon& Icon() const { return icon; }
    // Wide enough for the whole placeholder beside the magnifier.
    QSize minimumSizeHint() const override;

public slots:
    void OnThemeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Init();
    QIcon icon;
};

// Line edit that marks a good (1), warning (2) or error (3) state with a
// coloured frame and a tab holding the state's icon at its right end.
class cORQ_StatusEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QColor errorColor READ errorColor WRITE setErrorColor)
    Q_PROPERTY(QIcon errorIcon READ errorIcon WRITE setErrorIcon)
    Q_PROPERTY(QColor warningColor READ warningColor WRITE setWarningColor)
    Q_PROPERTY(QIcon warningIcon READ warningIcon WRITE setWarningIcon)
    Q_PROPERTY(QColor goodColor READ goodColor WRITE setGoodColor)
    Q_PROPERTY(QIcon goodIcon READ goodIcon WRITE setGoodIcon)
    Q_PROPERTY(int borderWidth READ borderWidth WRITE setBorderWidth)
public:
    explicit cORQ_StatusEdit(QWidget* parent = nullptr);
    cORQ_StatusEdit(const QString& text, QWidget* parent = nullptr);

    void SetStatus(int status);
    int Status() const { return iStatus; }

    QColor errorColor() const { return cErrorColor; }
    void setErrorColor(const QColor& c) { cErrorColor = c; update(); }
    QIcon errorIcon() const { return iconError; }
    void setErrorIcon(const QIcon& i) { iconError = i; update(); }
    QColor warningColor() const { return cWarningColor; }
    void setWarningColor(const QColor& c) { cWarningColor = c; update(); }
    QIcon warningIcon() const { return iconWarning; }
    void setWarningIcon(const QIcon& i) { iconWarning = i; update(); }
    QColor goodColor() const { return cGoodColor; }
    void setGoodColor(const QColor& c) { cGoodColor = c; update(); }
    QIcon goodIcon() const { return iconGood; }
    void setGoodIcon(const QIcon& i) { iconGood = i; update(); }
    int borderWidth() const { return iBorderWidth; }
    void setBorderWidth(int w) { iBorderWidth = w; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int iStatus = 0;
    QColor cErrorColor;
    QIcon iconError;
    QColor cWarningColor;
    QIcon iconWarning;
    QColor cGoodColor;
    QIcon iconGood;
    int iBorderWidth = 2;
};

// Slider that jumps to the clicked position instead of stepping a page.
class cORQ_Slider : public QSlider {
    Q_OBJECT
public:
    explicit cORQ_Slider(QWidget* parent = nullptr);

signals:
    void onClick(int value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
