#pragma once

#include <QLabel>
#include <QWidget>

// The splash image with product name, version and copyright painted on it.
class cORQ_AboutLabel : public QLabel {
    Q_OBJECT
public:
    explicit cORQ_AboutLabel(QWidget* parent = nullptr);

    // Baseline starts of the three texts at the current resolution.
    static QPoint ProductPosition();
    static QPoint VersionPosition();
    static QPoint CopyrightPosition();
    static QString VersionText();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The about page of the component gallery, optionally with a close button.
class cORQ_WgAbout : public QWidget {
    Q_OBJECT
public:
    cORQ_WgAbout(int depth, bool withCloseButton, QWidget* parent = nullptr);

    cORQ_AboutLabel* Label() const { return pLabel; }

signals:
    void CloseDialog();

private:
    cORQ_AboutLabel* pLabel = nullptr;
};
