#pragma once

#include <QDialog>

class QSettings;
class QString;
class QVariant;

// Base of every dialog of the library: window icon, the theme's style sheet
// (renewed on every theme change), theme switching with F10 and F11, a
// Delete-key hook and the window geometry remembered per monitor layout.
class cORQ_DlgBase : public QDialog {
    Q_OBJECT
public:
    explicit cORQ_DlgBase(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgBase() override;

    void SaveWindowGeometry(const QString& key);
    // False when no geometry was stored under the key (or it did not read).
    bool RestoreWindowGeometry(const QString& key);
    // Sizes the dialog as its layout asks, as far as the available area of
    // its screen allows: for the first opening of a dialog whose pages need
    // more than the two thirds of the screen that Qt gives a new window.
    void ResizeToSizeHint();
    void SetDialogTitle(const QString& title);

    // Settings key of a dialog's geometry under the current monitor layout.
    static QString GeometryKey(const QString& key);
    // Writes the geometry values set in `settings` to their file now. A file
    // that cannot be written is named in the log with why, once: not again
    // at every dialog that closes until a geometry write succeeds.
    static void WriteGeometrySettings(QSettings& settings);
    // Sets key to value in `settings` and writes the file now (the last
    // folder, a unit, a switch the user chose). A file that cannot be written
    // is named in the log with why, once: not again at every setting until
    // one is written.
    static void WriteSetting(QSettings& settings, const QString& key, const QVariant& value);
    static void WriteSetting(QSettings&& settings, const QString& key, const QVariant& value)
    {
        WriteSetting(settings, key, value);
    }

public slots:
    void OnThemeChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    virtual void OnDeleteKey();
};
