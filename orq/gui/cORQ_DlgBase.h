#pragma once

#include <QDialog>

// Base of every dialog of the library: window icon, the theme's style sheet
// (renewed on every theme change), theme switching with F10 and F11, a
// Delete-key hook and the window geometry remembered per monitor layout.
class cORQ_DlgBase : public QDialog {
    Q_OBJECT
public:
    explicit cORQ_DlgBase(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgBase() override;

    void SaveWindowGeometry(const QString& key);
    void RestoreWindowGeometry(const QString& key);
    void SetDialogTitle(const QString& title);

    // Settings key of a dialog's geometry under the current monitor layout.
    static QString GeometryKey(const QString& key);

public slots:
    void OnThemeChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    virtual void OnDeleteKey();
};
