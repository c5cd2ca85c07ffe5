#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QDialog;
class qMod_CommonMeaMain;

// The project page as the measurement dialog uses it: it hands its values
// over through the settings keys "LastProjectName" and "LastProjectTemplate"
// and announces each change with ProjectValueChanged().
class cORQ_MeaProjectPanelBase : public QWidget {
    Q_OBJECT
public:
    explicit cORQ_MeaProjectPanelBase(QWidget* parent = nullptr) : QWidget(parent) {}

    virtual void SetProjectName(const QString& name, int lock) = 0;
    virtual void SetProjectTemplate(const QString& templateId, bool lock) = 0;
    virtual void DisableInput() = 0;
    virtual void RefreshTemplates() = 0;

signals:
    void ProjectValueChanged();
};

// Builds the pages and runs the side dialogs of the measurement dialog. The
// default object gives plain stand-ins for pages that are not in the library
// yet; the library (or a test) installs an object of its own with
// cORQ_DlgMeaMain::SetParts.
class cORQ_MeaMainParts {
public:
    virtual ~cORQ_MeaMainParts() = default;

    enum eProgressTab { Dashboard, View3D, Images, Points, FixedReferencePoints, Medium, Minimal };

    virtual QWidget* CreateGallery(int mode, QWidget* parent);
    virtual cORQ_MeaProjectPanelBase* CreateProjectPanel(QWidget* parent);
    // A progress page; null leaves the tab out.
    virtual QWidget* CreateProgressTab(eProgressTab tab, qMod_CommonMeaMain* model, int measureFlags, int mode,
                                       QWidget* parent);
    // Runs the add-images dialog modally; true when it was accepted (the
    // images then went to the model).
    virtual bool RunAddImages(qMod_CommonMeaMain* model, const QStringList& cameraNames, QWidget* parent);
    // Runs the redo-calculation dialog; true when accepted (flags edited).
    virtual bool RunRedoCalculation(qMod_CommonMeaMain* model, int* measureFlags, QWidget* parent);
    virtual void RunCheckCamera(const QString& templateId, bool hasImages, QWidget* parent);
    // Opens the template editor on the project's measurement settings; the
    // editor lives with the component dialogs, so the library hooks it in.
    virtual void RunProjectSettings(const QString& projectPath, QWidget* parent);
};
