#pragma once

#include <QWidget>

class QStackedWidget;
class cORQ_WgBackstageMenu;

// Start-page requests and hide switches of the gallery share these bits.
enum eORQ_ComponentPage {
    eCompPage_Templates = 1,
    eCompPage_Cameras = 2,
    eCompPage_References = 4,
    eCompPage_Scales = 8,
    eCompPage_Adapters = 16,
    eCompPage_Settings = 32,
    eCompPage_About = 64,
    eCompPage_CodeMaker = 256,
};

// Backstage menu on the left, one page per component kind (advanced mode
// only), the coded-target sheet, the settings and the about page.
class cORQ_WgComponentGallery : public QWidget {
    Q_OBJECT
public:
    // mode 3 is the advanced interface, which shows the component pages.
    cORQ_WgComponentGallery(int depth, int startPage, bool connectClose, int mode, QWidget* parent = nullptr,
                            Qt::WindowFlags flags = Qt::WindowFlags());

    cORQ_WgBackstageMenu* GetMenu() const { return menu; }
    QStackedWidget* GetStack() const { return stack; }

signals:
    void CloseDialog();

public slots:
    void OnMenuItemActivated(int row);

private:
    int depth;
    cORQ_WgBackstageMenu* menu = nullptr;
    QStackedWidget* stack = nullptr;
};
